#include "userdata/routes.h"

#include "userdata/instances.h"

namespace {

void answer(App& app, const Status& st, HttpResponse& res) {
  if (!st.ok()) return writeError(res, st.error());
  writeJSON(res, 200, instancesReply(app));
}

}  // namespace

void handleInstances(App& app, const HttpRequest&, HttpResponse& res) { writeJSON(res, 200, instancesReply(app)); }

void handleInstanceCreate(App& app, const HttpRequest& req, HttpResponse& res) {
  answer(app, createInstance(app, RequestBody(req).str("name")), res);
}

void handleInstanceSwitch(App& app, const HttpRequest& req, HttpResponse& res) {
  answer(app, switchInstance(app, RequestBody(req).str("name")), res);
}

void handleInstanceDelete(App& app, const HttpRequest& req, HttpResponse& res) {
  answer(app, deleteInstance(app, RequestBody(req).str("name")), res);
}
