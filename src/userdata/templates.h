#pragma once
// Configuration templates: named launch settings kept as one JSON file each
// under <game dir>/templates; applying one fills only the unset settings.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

class App;

struct ConfigTemplate {
  std::string Name, Desc;
  long long MemoryMB = 0, Threads = 0, WindowW = 0, WindowH = 0;
  bool Fullscreen = false;
  std::string ExtraJVM;
};
Json templateJson(const ConfigTemplate& t);
// Decodes a template: keys matched without regard to case, unknown keys
// ignored; a known key of the wrong type is an error.
Result<ConfigTemplate> templateFromJson(const Json& j);
// The keys it reads.
inline constexpr std::string_view kTemplateKeys[] = {"name",    "desc",    "memoryMB",   "threads",
                                                     "windowW", "windowH", "fullscreen", "extraJvm"};

// <template folder>/<sanitizeDir(name)>.json, or a refusal for a name that
// cannot be a file name on every host.
Result<std::string> templatePath(App& app, const std::string& name);
std::vector<ConfigTemplate> listTemplates(App& app);
Json templatesJson(const std::vector<ConfigTemplate>& list);
Status saveTemplate(App& app, ConfigTemplate t);
Status deleteTemplate(App& app, const std::string& name);
// Labels of the settings it filled, in order.
Result<std::vector<std::string>> applyTemplate(App& app, const std::string& name);
