#include "launch/routes.h"

#include "launch/game.h"
#include "launch/launch.h"
#include "launch/servers.h"

namespace {

// A body that does not decode counts as empty fields.
std::string bodyText(const HttpRequest& req, const char* key) {
  Json body = req.jsonBody();
  if (body.is_discarded()) return {};
  const Json* v = jFindCI(body, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

void handleLaunch(App& app, const HttpRequest& req, HttpResponse& res) {
  Json body = req.jsonBody();
  LaunchOptions o = decodeLaunchOptions(body.is_discarded() ? Json::object() : body);
  if (o.Version.empty()) o.Version = app.settings.get().LastVersion;
  if (o.Version.empty()) return writeFail(res, 400, "没有选择版本");
  auto reply = launchGame(app, o);
  if (!reply.ok()) return writeFail(res, 500, reply.msg());
  writeJSON(res, 200, reply.value());
}

void handleStop(App& app, const HttpRequest&, HttpResponse& res) { writeJSON(res, 200, stopGame(app)); }

void handleGameState(App& app, const HttpRequest&, HttpResponse& res) { writeJSON(res, 200, gameState(app)); }

void handleHistory(App& app, const HttpRequest&, HttpResponse& res) { writeJSON(res, 200, historyReply(app)); }

void handleServers(App& app, const HttpRequest& req, HttpResponse& res) {
  if (req.method != "POST") return writeJSON(res, 200, serverList(app));
  writeJSON(res, 200, saveServer(app, bodyText(req, "name"), bodyText(req, "address")));
}

void handleServersDelete(App& app, const HttpRequest& req, HttpResponse& res) {
  writeJSON(res, 200, deleteServer(app, bodyText(req, "address")));
}

void handleServersLast(App& app, const HttpRequest& req, HttpResponse& res) {
  writeJSON(res, 200, setLastServer(app, bodyText(req, "address")));
}
