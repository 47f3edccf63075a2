/*
 * Turns version requests into calls on the code that does the work. Handlers take at most one
 * value from the query or JSON body, then write the result or error as JSON.
 */
#include "versions/routes.h"

#include "base/strings.h"
#include "versions/catalog.h"
#include "versions/heal.h"
#include "versions/install.h"

void handleVersions(App& app, const HttpRequest& req, HttpResponse& res) {
  writeResult(res, versionsReply(app, req.param("force") == "1"));
}

void handleVersionDetail(App& app, const HttpRequest& req, HttpResponse& res) {
  writeResult(res, versionDetailReply(app, trim(req.param("id"))));
}

// The reply carries the snapshot of a task just started, so success here does not mean the install
// has finished.
void handleInstall(App& app, const HttpRequest& req, HttpResponse& res) {
  auto task = startInstall(app, RequestBody(req).str("id"));
  if (!task.ok()) return writeError(res, task.error());
  writeJSON(res, 200, Json{{"ok", true}, {"task", *task}});
}

void handleLaunchCheck(App& app, const HttpRequest& req, HttpResponse& res) {
  writeResult(res, launchCheckReply(app, RequestBody(req).str("version")));
}

void handleHeal(App& app, const HttpRequest&, HttpResponse& res) {
  writeJSON(res, 200, Json{{"ok", true}, {"report", healAll(app)}});
}
