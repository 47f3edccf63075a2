/*
 * Keeps the list of named instances and the current one inside the app's settings. Each change
 * runs as a closure in app.settings.update, which reports the outcome of saving through its second
 * argument; flags set in the closure carry refusals such as "exists" or "not found" out to the
 * caller. An empty CurrentInstance stands for the default instance, which has no entry in the
 * stored list.
 */
#include "userdata/instances.h"

#include <algorithm>

#include "account/account.h"
#include "app/app.h"
#include "base/files.h"
#include "base/strings.h"

namespace {

// Both the empty string and the default name count as default, because switching to the default
// stores an empty string.
bool isDefault(const std::string& current) { return current.empty() || current == kDefaultInstance; }

bool stored(const Settings& s, const std::string& name) {
  return std::any_of(s.Instances.begin(), s.Instances.end(), [&](const Instance& i) { return i.name == name; });
}

}  // namespace

Status createInstance(App& app, const std::string& rawName) {
  std::string name = trim(rawName);
  // The name becomes a folder under instances: one plain folder name.
  // It must be a name every system can hold: the instance folder travels with
  // the game folder.
  if (name == kDefaultInstance || !isPlainName(name) || !isPortableName(name)) return err("实例名无效");
  bool exists = false;
  Status saved;
  app.settings.update(
      [&](Settings& s) {
        // The duplicate test sits in the same closure as the insertion, so both work on the same
        // settings. A duplicate returns early and leaves list and current instance as they were.
        if (stored(s, name)) {
          exists = true;
          return;
        }
        s.Instances.push_back(Instance{name, name, ""});
        s.CurrentInstance = name;
        (void)makeDirs(instanceDirOf(s));
      },
      &saved);
  if (exists) return err(strf("实例已存在：%s", name.c_str()));
  return saved;
}

Status switchInstance(App& app, const std::string& name) {
  bool found = true;
  Status saved;
  app.settings.update(
      [&](Settings& s) {
        if (name == kDefaultInstance) {
          s.CurrentInstance.clear();
        } else if (stored(s, name)) {
          s.CurrentInstance = name;
          (void)makeDirs(instanceDirOf(s));
        } else {
          found = false;
        }
      },
      &saved);
  if (!found) return err(strf("实例不存在：%s", name.c_str()));
  return saved;
}

// Deleting an unknown name changes nothing and still returns the save status. If the deleted
// instance was current, clearing the field falls back to the default instance.
Status deleteInstance(App& app, const std::string& name) {
  Status saved;
  app.settings.update(
      [&](Settings& s) {
        std::erase_if(s.Instances, [&](const Instance& i) { return i.name == name; });
        if (s.CurrentInstance == name) s.CurrentInstance.clear();
      },
      &saved);
  return saved;
}

Status setInstanceAccount(App& app, const std::string& rawName, const std::string& rawId) {
  std::string name = trim(rawName), id = trim(rawId);
  if (isDefault(name)) return badRequest("默认实例使用当前账户，请在账户页切换");
  // An empty id skips the account lookup, since it clears the binding rather than naming an
  // account.
  if (!id.empty() && !app.part<AccountStore>().entry(id)) return notFound("账户不存在");
  bool found = true;
  Status saved;
  app.settings.update(
      [&](Settings& s) {
        auto it =
            std::find_if(s.Instances.begin(), s.Instances.end(), [&](const Instance& i) { return i.name == name; });
        if (it == s.Instances.end())
          found = false;
        else
          it->account = id;
      },
      &saved);
  if (!found) return notFound(strf("实例不存在：%s", name.c_str()));
  return saved;
}

Json instancesReply(App& app) {
  Settings s = app.settings.get();
  Json list = Json::array();
  // The default entry is put in front by hand, as it is never stored. With CurrentInstance empty
  // it alone is marked current, and the reply's own "current" is the empty string.
  list.push_back(Json{{"name", kDefaultInstance}, {"current", isDefault(s.CurrentInstance)}, {"account", ""}});
  for (const auto& i : s.Instances)
    list.push_back(Json{{"name", i.name}, {"current", i.name == s.CurrentInstance}, {"account", i.account}});
  return Json{{"ok", true}, {"list", list}, {"current", s.CurrentInstance}};
}
