#include "account/routes.h"

#include "account/account.h"

void handleAccount(App& app, const HttpRequest&, HttpResponse& res) {
  writeJSON(res, 200, Json{{"ok", true}, {"account", accountPageForm(currentAccount(app))}});
}

void handleAccountOffline(App& app, const HttpRequest& req, HttpResponse& res) {
  auto account = offlineLogin(app, RequestBody(req).str("name"));
  if (!account.ok()) return writeError(res, account.error());
  writeJSON(res, 200, Json{{"ok", true}, {"account", accountPageForm(*account)}});
}

void handleAccountLogout(App& app, const HttpRequest&, HttpResponse& res) {
  logout(app);
  writeJSON(res, 200, Json{{"ok", true}});
}
