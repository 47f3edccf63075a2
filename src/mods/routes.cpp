/*
 * Turns HTTP requests about resource files, mods, loaders and modpacks into calls on the mod
 * modules, and writes their results back as JSON. Each handler reads its arguments from the query,
 * a RequestBody or an uploaded file, makes the call and answers through a write helper. The small
 * readers at the top settle what missing or badly typed input becomes, so the handlers do little
 * checking of their own. Changes to resource files answer with the fresh listing, while longer
 * work answers with a task. Nothing is kept here between requests; lasting state is reached
 * through App.
 */
#include "mods/routes.h"

#include "base/strings.h"
#include "mods/featured.h"
#include "mods/loaders.h"
#include "mods/modgraph.h"
#include "mods/modicon.h"
#include "mods/modinstall.h"
#include "mods/modpack.h"
#include "mods/modplan.h"
#include "mods/modsearch.h"
#include "mods/modupdate.h"
#include "mods/resources.h"

namespace {

// The listing after a change, or the change's error (500 whatever its kind).
void answerList(App& app, HttpResponse& res, const std::string& which, const Status& st) {
  if (!st.ok()) return writeError(res, err(st.msg()));
  // Callers pass the change itself as the st argument, so it has finished before this listing is
  // read and the reply shows its effect.
  writeJSON(res, 200, Json{{"ok", true}, {"list", resourceListJson(listResourceFiles(app, which))}});
}

// A query value that is absent is no filter: the launch bar's game.
std::optional<std::string> given(const HttpRequest& req, const char* name) {
  // Presence is tested apart from the value: "?mc=" gives a filter holding empty text, while
  // leaving mc out gives nullopt.
  if (!req.query.count(name)) return std::nullopt;
  return req.param(name);
}

// The braces fill ModFilter by position, so mc has to come before loader, here and in bodyFilter.
ModFilter queryFilter(const HttpRequest& req) { return {given(req, "mc"), given(req, "loader")}; }

// A missing member and one that is not a string both count as absent; neither is an error.
std::optional<std::string> bodyText(const RequestBody& body, const char* key) {
  const Json* v = body.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

ModFilter bodyFilter(const RequestBody& body) { return {bodyText(body, "mc"), bodyText(body, "loader")}; }

// The texts of a list member (other entries skipped).
std::vector<std::string> bodyList(const RequestBody& body, const char* key) {
  std::vector<std::string> out;
  // A missing member or one that is not an array gives an empty list, which the callers pass on as
  // it is.
  if (const Json* v = body.find(key); v && v->is_array())
    for (const auto& e : *v)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Plain decimal digits only: "40" gives 40, while "-5", "1e3" and empty text give the fallback.
// The limit of nine digits keeps atoll far from overflow, so a longer number also falls back.
long long queryNumber(const HttpRequest& req, const char* name, long long fallback) {
  std::string v = req.param(name);
  if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return fallback;
  return std::atoll(v.c_str());
}

// Passes the whole error on, kind included, where answerList keeps just the message.
void writeTask(HttpResponse& res, const Result<Json>& task) {
  if (!task.ok()) return writeError(res, task.error());
  writeJSON(res, 200, Json{{"ok", true}, {"task", *task}});
}

}  // namespace

void handleResourceFiles(App& app, const HttpRequest& req, HttpResponse& res) {
  std::string which = req.param("which");
  writeJSON(
      res, 200,
      Json{{"ok", true}, {"list", resourceListJson(listResourceFiles(app, which))}, {"dir", resourceDir(app, which)}});
}

void handleResourceToggle(App& app, const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  std::string which = body.str("which");
  answerList(app, res, which, toggleResource(app, which, body.str("name"), body.boolean("enabled")));
}

void handleResourceDelete(App& app, const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  std::string which = body.str("which");
  answerList(app, res, which, deleteResource(app, which, body.str("name")));
}

void handleResourceUpload(App& app, const HttpRequest& req, HttpResponse& res) {
  const UploadedFile* f = req.file("file");
  if (!f) return writeError(res, badRequest("未收到文件"));
  // The target comes from the request's parameters, as no RequestBody is read for an upload.
  std::string which = req.param("which");
  answerList(app, res, which, saveResourceUpload(app, which, f->filename, f->path()));
}

void handleModGraph(App& app, const HttpRequest&, HttpResponse& res) {
  writeJSON(res, 200, Json{{"ok", true}, {"report", modReportJson(analyzeModGraph(app))}});
}

void handleLoaders(App&, const HttpRequest& req, HttpResponse& res) {
  // The value from allLoaderLists is the entire reply; no "ok" member is added here.
  writeJSON(res, 200, allLoaderLists(trim(req.param("mc"))));
}

void handleLoaderInstall(App& app, const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  writeTask(res, startLoaderInstall(app, body.str("kind"), body.str("mc"), body.str("loader")));
}

void handleModpackImport(App& app, const HttpRequest& req, HttpResponse& res) {
  const UploadedFile* f = req.file("file");
  if (!f) return writeError(res, badRequest("未收到整合包文件"));
  writeTask(res, startModpackImport(app, f->path()));
}

void handleFeatured(App& app, const HttpRequest&, HttpResponse& res) {
  writeJSON(res, 200, Json{{"ok", true}, {"packs", featuredPacksJson(featuredList(app))}});
}

void handleFeaturedInstall(App& app, const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  // A body that could not be decoded is treated like one without an id, so both get the same bad
  // request answer.
  std::string id = body.decoded() ? body.str("id") : "";
  if (id.empty()) return writeError(res, badRequest("缺少包 id"));
  // 500 whatever the failure's kind.
  if (Status st = installFeatured(app, id); !st.ok()) return writeError(res, err(st.msg()));
  // Read again after the install, so the packs show the state it left.
  writeJSON(res, 200, Json{{"ok", true}, {"packs", featuredPacksJson(featuredList(app))}});
}

void handleModSearch(App& app, const HttpRequest& req, HttpResponse& res) {
  ModSearch s;
  s.q = req.param("q");
  // Assigned only when given, so the defaults set in ModSearch stand for an absent type or sort.
  if (req.query.count("type")) s.type = req.param("type");
  if (req.query.count("sort")) s.sort = req.param("sort");
  s.offset = queryNumber(req, "offset", 0);
  s.limit = queryNumber(req, "limit", 20);
  s.filter = queryFilter(req);
  writeResult(res, searchMods(app, s));
}

void handleModProject(App& app, const HttpRequest& req, HttpResponse& res) {
  writeResult(res, modProject(app, req.param("id"), queryFilter(req)));
}

void handleModPlan(App& app, const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  // Answers with the plan directly; handleModInstall is the one that starts a task.
  writeResult(res, planModInstall(app, body.str("version"), body.str("which"), bodyFilter(body)));
}

void handleModInstall(App& app, const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  writeTask(res, startModInstall(app, bodyList(body, "versions"), body.str("which")));
}

void handleModUpdates(App& app, const HttpRequest& req, HttpResponse& res) {
  writeResult(res, modUpdates(app, req.param("which"), queryFilter(req)));
}

void handleModUpdate(App& app, const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  // Both the file list and the "all" flag are handed over; which of them counts is decided in
  // startModUpdate.
  writeTask(res,
            startModUpdate(app, body.str("which"), bodyList(body, "files"), body.boolean("all"), bodyFilter(body)));
}

void handleModIcon(App& app, const HttpRequest& req, HttpResponse& res) {
  auto icon = modIcon(app, req.param("url"));
  // Leaves before the cache header is set, so a failed fetch is not kept by the browser for a day.
  if (!icon.ok()) return writeError(res, icon.error());
  // 86400 seconds is one day; "private" keeps the icon out of shared caches.
  res.setHeader("Cache-Control", "private, max-age=86400");
  // The browser must keep to the content type sent below instead of guessing one from the bytes.
  res.setHeader("X-Content-Type-Options", "nosniff");
  writeText(res, 200, icon->contentType, std::move(icon->bytes));
}
