#include "account/routes.h"

#include "account/account.h"
#include "account/accounts.h"
#include "account/accountserver.h"
#include "account/microsoft.h"
#include "account/yggdrasil.h"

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

namespace {

// Reads the account at the moment of the call, so callers run their operation first and the reply
// shows what it left behind.
Json pageAccount(App& app) { return accountPageForm(currentAccount(app)); }

// Sign-in and registration answer 400 for every failure, the server's own
// refusal included.
void writeSignIn(App& app, HttpResponse& res, const Result<AccountInfo>& r) {
  if (!r.ok()) return writeError(res, badRequest(r.msg()));
  writeJSON(res, 200, Json{{"ok", true}, {"account", pageAccount(app)}});
}

}  // namespace

void handleAccountLogin(App& app, const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  writeSignIn(app, res, login(app, body.str("username"), body.str("password")));
}

void handleAccountRegister(App& app, const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  writeSignIn(app, res, registerAccount(app, body.str("username"), body.str("password"), body.str("email")));
}

void handleAccountVerify(App& app, const HttpRequest&, HttpResponse& res) {
  Status st = verifyAccount(app);
  // A failed check still answers 200: "ok": false tells of it, and the account goes along as it
  // stands after the check.
  if (!st.ok()) return writeJSON(res, 200, Json{{"ok", false}, {"msg", st.msg()}, {"account", pageAccount(app)}});
  writeJSON(res, 200, Json{{"ok", true}, {"account", pageAccount(app)}});
}

void handleProbe(App&, const HttpRequest& req, HttpResponse& res) {
  writeJSON(res, 200, probeServer(RequestBody(req).str("url")));
}

void handleNotice(App& app, const HttpRequest&, HttpResponse& res) {
  writeJSON(res, 200, noticeToJson(fetchNotice(app)));
}

void handleMsStart(App& app, const HttpRequest&, HttpResponse& res) {
  auto r = msStartLogin(app);
  if (!r.ok()) return writeError(res, badRequest(r.msg()));
  writeJSON(res, 200, *r);
}

void handleMsState(App& app, const HttpRequest&, HttpResponse& res) {
  Json state = msStateSnapshot(app);
  // Read after the snapshot, so the account is never older than the status sent beside it.
  state["account"] = pageAccount(app);
  writeJSON(res, 200, state);
}

void handleMsCancel(App& app, const HttpRequest&, HttpResponse& res) {
  msCancelLogin(app);
  writeJSON(res, 200, Json{{"ok", true}});
}

void handleMsLogout(App& app, const HttpRequest&, HttpResponse& res) {
  msLogout(app);
  writeJSON(res, 200, Json{{"ok", true}, {"account", pageAccount(app)}});
}

void handleMsRefresh(App& app, const HttpRequest&, HttpResponse& res) {
  MsRefreshOutcome out = msRefreshRoute(app);
  if (out.status.ok()) return writeJSON(res, 200, Json{{"ok", true}, {"account", pageAccount(app)}});
  // 400 whatever the failure's kind.
  writeError(res, badRequest(out.status.msg()),
             out.triedFullChain ? Json{{"account", pageAccount(app)}} : Json::object());
}

void handleAccounts(App& app, const HttpRequest&, HttpResponse& res) {
  writeJSON(res, 200, app.part<AccountStore>().listReply());
}

void handleAccountSwitch(App& app, const HttpRequest& req, HttpResponse& res) {
  auto a = switchAccount(app, RequestBody(req).str("id"));
  if (!a.ok()) return writeError(res, a.error());
  writeJSON(res, 200, Json{{"ok", true}, {"account", accountPageForm(*a)}});
}

void handleAccountRemove(App& app, const HttpRequest& req, HttpResponse& res) {
  Status st = removeAccount(app, RequestBody(req).str("id"));
  if (!st.ok()) return writeError(res, st.error());
  writeJSON(res, 200, app.part<AccountStore>().listReply());
}

// GET lists the servers, a POST with an address adds one.
void handleYggServers(App& app, const HttpRequest& req, HttpResponse& res) {
  if (req.method != "POST") return writeJSON(res, 200, yggServersReply(app));
  auto added = addYggServer(app, RequestBody(req).str("url"));
  if (!added.ok()) return writeError(res, added.error());
  Json reply = yggServersReply(app);
  reply["server"] = Json{{"address", added->address}, {"root", added->root}, {"name", added->name}};
  writeJSON(res, 200, reply);
}

void handleYggServerRemove(App& app, const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  std::string which = body.str("root");
  Status st = removeYggServer(app, which.empty() ? body.str("url") : which);
  if (!st.ok()) return writeError(res, st.error());
  writeJSON(res, 200, yggServersReply(app));
}

void handleYggLogin(App& app, const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  auto r = yggLogin(app, body.str("server"), body.str("username"), body.str("password"), body.str("profile"));
  if (!r.ok()) return writeError(res, badRequest(r.msg()));
  if (r->account) return writeJSON(res, 200, Json{{"ok", true}, {"account", accountPageForm(*r->account)}});
  Json profiles = Json::array();
  for (const YggProfile& p : r->profiles) profiles.push_back(Json{{"id", p.id}, {"name", p.name}});
  writeError(res, refused("该账户有多个角色，请选择一个"), Json{{"profiles", profiles}});
}
