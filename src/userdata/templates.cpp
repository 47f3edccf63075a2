/*
 * Keeps launch-setting templates as JSON files and fills unset settings from them. Saving,
 * deleting and applying first turn the name into a file path through templatePath, which may
 * refuse it. Decoding is strict about field types; the listing passes over files that fail it,
 * while applying reports the failure. Applying decodes the whole template before it touches the
 * settings, so a bad one changes nothing.
 */
#include "userdata/templates.h"

#include <algorithm>

#include "app/app.h"
#include "base/files.h"
#include "base/strings.h"
#include "userdata/tree.h"

Json templateJson(const ConfigTemplate& t) {
  return Json{{"name", t.Name},       {"desc", t.Desc},       {"memoryMB", t.MemoryMB},     {"threads", t.Threads},
              {"windowW", t.WindowW}, {"windowH", t.WindowH}, {"fullscreen", t.Fullscreen}, {"extraJvm", t.ExtraJVM}};
}

Result<ConfigTemplate> templateFromJson(const Json& j) {
  if (!j.is_object()) return err("模板格式不正确");
  ConfigTemplate t;
  bool bad = false;
  // The lambdas leave a field at its default when the key is absent or null and note a wrong type
  // in bad, which is tested once at the end. So "threads": null gives 0, while "4" or 4.0 fails
  // the template.
  auto str = [&](const char* key, std::string& f) {
    if (const Json* v = jFindCI(j, key); v && !v->is_null())
      v->is_string() ? void(f = v->get<std::string>()) : void(bad = true);
  };
  auto num = [&](const char* key, long long& f) {
    if (const Json* v = jFindCI(j, key); v && !v->is_null())
      v->is_number_integer() ? void(f = v->get<long long>()) : void(bad = true);
  };
  str("name", t.Name);
  str("desc", t.Desc);
  num("memoryMB", t.MemoryMB);
  num("threads", t.Threads);
  num("windowW", t.WindowW);
  num("windowH", t.WindowH);
  if (const Json* v = jFindCI(j, "fullscreen"); v && !v->is_null())
    v->is_boolean() ? void(t.Fullscreen = v->get<bool>()) : void(bad = true);
  str("extraJvm", t.ExtraJVM);
  if (bad) return err("模板格式不正确");
  return t;
}

Result<std::string> templatePath(App& app, const std::string& name) {
  // The suffix takes 5 of the 255 bytes, leaving 250. Different names may clean to one file: "a b"
  // and "a_b" both give a_b.json.
  std::string file = sanitizeDir(name) + ".json";
  if (file.size() > 255) return badRequest("模板名过长");
  // The check ignores the extension, so a template called "con" is refused even as con.json.
  if (isDeviceName(file)) return badRequest(strf("模板名不可用：%s", name.c_str()));
  return joinPath(app.templateDir(), file);
}

std::vector<ConfigTemplate> listTemplates(App& app) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::directory_iterator it(app.templateDir(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!it->is_directory(ec) && endsWith(name, ".json")) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<ConfigTemplate> out;
  for (const auto& f : files) {
    auto text = readFile(f);
    if (!text.ok()) continue;
    auto j = parseJson(*text);
    if (!j.ok()) continue;
    if (auto t = templateFromJson(*j); t.ok()) out.push_back(std::move(*t));
  }
  return out;
}

Json templatesJson(const std::vector<ConfigTemplate>& list) {
  Json arr = Json::array();
  for (const auto& t : list) arr.push_back(templateJson(t));
  return arr;
}

Status saveTemplate(App& app, ConfigTemplate t) {
  t.Name = trim(t.Name);
  if (t.Name.empty()) return err("模板名不能为空");
  auto path = templatePath(app, t.Name);
  if (!path.ok()) return path.error();
  if (Status st = makeDirs(app.templateDir()); !st.ok()) return st;
  return writeFileAtomic(*path, templateJson(t).dump(2));
}

Status deleteTemplate(App& app, const std::string& name) {
  auto path = templatePath(app, name);
  std::error_code ec;
  // symlink_status sees a link itself, so even a dangling one counts as existing and can be
  // deleted.
  if (!path.ok() || !fs::exists(fs::symlink_status(*path, ec))) return err("模板不存在");
  // The cleaned name holds no separator or dot step, so the path is inside
  // the folder; a link there is removed itself, never its target.
  fs::remove(*path, ec);
  if (ec) return err(ec.message());
  return {};
}

Result<std::vector<std::string>> applyTemplate(App& app, const std::string& name) {
  auto path = templatePath(app, name);
  if (!path.ok()) return err("模板不存在");
  auto text = readFile(*path);
  if (!text.ok()) return err("模板不存在");
  auto j = parseJson(*text);
  if (!j.ok()) return j.error();
  auto t = templateFromJson(*j);
  if (!t.ok()) return t.error();
  std::vector<std::string> applied;
  app.settings.update([&](Settings& s) {
    // Starting the list afresh keeps labels from doubling should update run the callback again.
    applied.clear();
    // Zero stands for unset: with 0 in the settings a template's 4096 is taken over and its label
    // noted, while a setting of 2048 stays as it is. A template value of zero or less is passed
    // over.
    auto fill = [&](long long& setting, long long value, const char* label) {
      if (setting == 0 && value > 0) {
        setting = value;
        applied.push_back(label);
      }
    };
    fill(s.MemoryMB, t->MemoryMB, "内存");
    fill(s.Threads, t->Threads, "线程");
    fill(s.WindowW, t->WindowW, "窗口宽");
    fill(s.WindowH, t->WindowH, "窗口高");
    // Off and unset are both false, so a template can turn fullscreen on but not off.
    if (!s.Fullscreen && t->Fullscreen) {
      s.Fullscreen = true;
      applied.push_back("全屏");
    }
    if (trim(s.ExtraJVM).empty() && !trim(t->ExtraJVM).empty()) {
      s.ExtraJVM = t->ExtraJVM;
      applied.push_back("JVM附加参数");
    }
  });
  return applied;
}
