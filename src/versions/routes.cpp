#include "versions/routes.h"

#include "base/strings.h"
#include "versions/catalog.h"
#include "versions/heal.h"
#include "versions/install.h"

namespace {

// The body's text field, or empty when the body does not decode.
std::string bodyText(const HttpRequest& req, const char* key) {
  Json body = req.jsonBody();
  if (body.is_discarded() || !body.is_object()) return "";
  return jStr(body, key);
}

}  // namespace

void handleVersions(App& app, const HttpRequest& req, HttpResponse& res) {
  Reply r = versionsReply(app, req.param("force") == "1");
  writeJSON(res, r.status, r.body);
}

void handleVersionDetail(App& app, const HttpRequest& req, HttpResponse& res) {
  Reply r = versionDetailReply(app, trim(req.param("id")));
  writeJSON(res, r.status, r.body);
}

void handleInstall(App& app, const HttpRequest& req, HttpResponse& res) {
  if (req.method != "POST") return writeFail(res, 405, "method");
  InstallStart s = startInstall(app, bodyText(req, "id"));
  if (s.status != 200) return writeFail(res, s.status, s.msg);
  writeJSON(res, 200, Json{{"ok", true}, {"task", s.task}});
}

void handleLaunchCheck(App& app, const HttpRequest& req, HttpResponse& res) {
  Reply r = launchCheckReply(app, bodyText(req, "version"));
  writeJSON(res, r.status, r.body);
}

void handleHeal(App& app, const HttpRequest&, HttpResponse& res) {
  writeJSON(res, 200, Json{{"ok", true}, {"report", healAll(app)}});
}
