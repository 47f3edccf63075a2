/*
 * Keeps the saved servers and the last used one in the app settings. An address identifies a
 * server, and changes go through settings.update, whose result supplies the list for the reply.
 */
#include "launch/servers.h"

#include <algorithm>

#include "app/app.h"
#include "base/strings.h"

Json serversJson(const std::vector<Server>& list) {
  // An empty list is sent as null, not as an empty array.
  if (list.empty()) return nullptr;
  Json arr = Json::array();
  for (const auto& s : list) arr.push_back(Json{{"name", s.name}, {"address", s.address}});
  return arr;
}

Json serverList(App& app) {
  Settings s = app.settings.get();
  return Json{{"ok", true}, {"servers", serversJson(s.Servers)}, {"last", s.LastServer}};
}

Result<Json> saveServer(App& app, const std::string& name, const std::string& address) {
  // A missing name or address is no error: nothing is saved and the current list comes back.
  if (name.empty() || address.empty()) return Json{{"ok", true}, {"servers", serversJson(app.settings.get().Servers)}};
  if (std::string why = serverProblem(Server{name, address}); !why.empty()) return badRequest(why);
  bool full = false;
  Settings after = app.settings.update([&](Settings& s) {
    // A known address is only renamed, which works even when the list is full.
    auto it = std::find_if(s.Servers.begin(), s.Servers.end(), [&](const Server& v) { return v.address == address; });
    if (it != s.Servers.end())
      it->name = name;
    else if (s.Servers.size() >= kMaxServers)
      full = true;
    else
      s.Servers.push_back(Server{name, address});
  });
  if (full) return badRequest(strf("最多保存 %zu 个服务器，请先删除不用的", kMaxServers));
  return Json{{"ok", true}, {"servers", serversJson(after.Servers)}};
}

Json deleteServer(App& app, const std::string& address) {
  Settings after = app.settings.update([&](Settings& s) {
    std::erase_if(s.Servers, [&](const Server& v) { return v.address == address; });
    // Keeps the last server from naming an entry that was just deleted.
    if (s.LastServer == address) s.LastServer.clear();
  });
  return Json{{"ok", true}, {"servers", serversJson(after.Servers)}};
}

Json setLastServer(App& app, const std::string& address) {
  // The address need not be in the list, and an empty one clears the choice.
  app.settings.update([&](Settings& s) { s.LastServer = address; });
  return Json{{"ok", true}};
}
