#pragma once
// The instance's user content folders (mods, resource packs, shader packs):
// listing with readable titles. A file is switched off by a ".disabled"
// suffix; the folder content is the whole state.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "base/json.h"
#include "base/result.h"

struct ResourceFile {
  std::string Name;  // on disk, suffix included
  std::string Title;
  int64_t Size = 0;
  std::string MTime;  // local YYYY-MM-DD HH:MM, empty when unreadable
  bool Enabled = true;
  std::string Kind;  // the "which" of the request, as sent
  std::string Ext;
};
Json resourceFileJson(const ResourceFile& f);
// Always an array (empty when there is nothing).
Json resourceListJson(const std::vector<ResourceFile>& list);

// The kind which names: "resourcepacks" or "shaderpacks" as they are,
// anything else "mods".
std::string resourceKind(const std::string& which);
// The folder of that kind in the current instance.
std::string resourceDir(App& app, const std::string& which);
// ".jar" when which is exactly "mods", ".zip" otherwise.
std::string resourceWantExt(const std::string& which);

struct ResourceName {
  std::string title, ext;
  bool disabled = false;
};
ResourceName parseResourceName(const std::string& name, const std::string& wantExt);

// Every entry of the kind's folder that is not a folder, sorted by title.
std::vector<ResourceFile> listResourceFiles(App& app, const std::string& which);

// Switches one file of the kind's folder on or off (the ".disabled" suffix).
Status toggleResource(App& app, const std::string& which, const std::string& name, bool enabled);
Status deleteResource(App& app, const std::string& which, const std::string& name);
// Stores the uploaded file at uploaded (moved when it can be, else copied)
// under the last element of fileName.
Status saveResourceUpload(App& app, const std::string& which, const std::string& fileName, const std::string& uploaded);
