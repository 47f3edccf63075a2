#include "userdata/routes.h"

#include "userdata/instances.h"

namespace {

// A body that does not decode leaves the name empty.
std::string bodyName(const HttpRequest& req) {
  Json body = req.jsonBody();
  if (body.is_discarded() || !body.is_object()) return "";
  return jStr(body, "name");
}

void answer(App& app, const Status& st, HttpResponse& res) {
  if (!st.ok()) return writeFail(res, 500, st.msg());
  writeJSON(res, 200, instancesReply(app));
}

}  // namespace

void handleInstances(App& app, const HttpRequest&, HttpResponse& res) { writeJSON(res, 200, instancesReply(app)); }

void handleInstanceCreate(App& app, const HttpRequest& req, HttpResponse& res) {
  answer(app, createInstance(app, bodyName(req)), res);
}

void handleInstanceSwitch(App& app, const HttpRequest& req, HttpResponse& res) {
  answer(app, switchInstance(app, bodyName(req)), res);
}

void handleInstanceDelete(App& app, const HttpRequest& req, HttpResponse& res) {
  answer(app, deleteInstance(app, bodyName(req)), res);
}
