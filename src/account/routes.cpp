#include "account/routes.h"

#include "account/account.h"

void handleAccount(App& app, const HttpRequest&, HttpResponse& res) {
  writeJSON(res, 200, Json{{"ok", true}, {"account", accountPageForm(currentAccount(app))}});
}

void handleAccountOffline(App& app, const HttpRequest& req, HttpResponse& res) {
  Json body = req.jsonBody();
  std::string name;
  if (const Json* v = body.is_discarded() ? nullptr : jFindCI(body, "name"); v && v->is_string())
    name = v->get<std::string>();
  auto reply = offlineLogin(app, name);
  if (!reply.ok()) return writeFail(res, 400, reply.msg());
  writeJSON(res, 200, reply.value());
}

void handleAccountLogout(App& app, const HttpRequest&, HttpResponse& res) {
  logout(app);
  writeJSON(res, 200, Json{{"ok", true}});
}
