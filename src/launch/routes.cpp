/*
 * Connects the launch, game and server list requests to the functions that do the work. Handlers
 * whose function can fail pass its error on to the reply; the others answer 200 directly.
 */
#include "launch/routes.h"

#include "launch/game.h"
#include "launch/launch.h"
#include "launch/servers.h"

void handleLaunch(App& app, const HttpRequest& req, HttpResponse& res) {
  // Only the keys that decodeLaunchOptions reads are taken from the body.
  writeResult(res, launchGame(app, decodeLaunchOptions(RequestBody(req).only(kLaunchOptionKeys))));
}

void handleStop(App& app, const HttpRequest&, HttpResponse& res) {
  auto pid = stopGame(app);
  if (!pid.ok()) return writeError(res, pid.error());
  writeJSON(res, 200, Json{{"ok", true}, {"pid", *pid}});
}

void handleGameState(App& app, const HttpRequest&, HttpResponse& res) { writeJSON(res, 200, gameState(app)); }

void handleHistory(App& app, const HttpRequest&, HttpResponse& res) { writeJSON(res, 200, historyReply(app)); }

void handleServers(App& app, const HttpRequest& req, HttpResponse& res) {
  // Any method other than POST gets the list and changes nothing.
  if (req.method != "POST") return writeJSON(res, 200, serverList(app));
  RequestBody body(req);
  writeResult(res, saveServer(app, body.str("name"), body.str("address")));
}

void handleServersDelete(App& app, const HttpRequest& req, HttpResponse& res) {
  // An address that is not in the list also gets 200, with the list unchanged.
  writeJSON(res, 200, deleteServer(app, RequestBody(req).str("address")));
}

void handleServersLast(App& app, const HttpRequest& req, HttpResponse& res) {
  writeJSON(res, 200, setLastServer(app, RequestBody(req).str("address")));
}
