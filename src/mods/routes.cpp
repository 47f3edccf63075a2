#include "mods/routes.h"

#include "base/strings.h"
#include "mods/featured.h"
#include "mods/loaders.h"
#include "mods/modgraph.h"
#include "mods/modpack.h"
#include "mods/resources.h"

namespace {

// The listing after a change, or the change's error (500 whatever its kind).
void answerList(App& app, HttpResponse& res, const std::string& which, const Status& st) {
  if (!st.ok()) return writeError(res, err(st.msg()));
  writeJSON(res, 200, Json{{"ok", true}, {"list", resourceListJson(listResourceFiles(app, which))}});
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
  std::string which = req.param("which");
  answerList(app, res, which, saveResourceUpload(app, which, f->filename, f->path()));
}

void handleModGraph(App& app, const HttpRequest&, HttpResponse& res) {
  writeJSON(res, 200, Json{{"ok", true}, {"report", modReportJson(analyzeModGraph(app))}});
}

void handleLoaders(App&, const HttpRequest& req, HttpResponse& res) {
  writeJSON(res, 200, allLoaderLists(trim(req.param("mc"))));
}

void handleLoaderInstall(App& app, const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  auto task = startLoaderInstall(app, body.str("kind"), body.str("mc"), body.str("loader"));
  if (!task.ok()) return writeError(res, task.error());
  writeJSON(res, 200, Json{{"ok", true}, {"task", *task}});
}

void handleModpackImport(App& app, const HttpRequest& req, HttpResponse& res) {
  const UploadedFile* f = req.file("file");
  if (!f) return writeError(res, badRequest("未收到整合包文件"));
  auto task = startModpackImport(app, f->path());
  if (!task.ok()) return writeError(res, task.error());
  writeJSON(res, 200, Json{{"ok", true}, {"task", *task}});
}

void handleFeatured(App& app, const HttpRequest&, HttpResponse& res) {
  writeJSON(res, 200, Json{{"ok", true}, {"packs", featuredPacksJson(featuredList(app))}});
}

void handleFeaturedInstall(App& app, const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  std::string id = body.decoded() ? body.str("id") : "";
  if (id.empty()) return writeError(res, badRequest("缺少包 id"));
  // 500 whatever the failure's kind.
  if (Status st = installFeatured(app, id); !st.ok()) return writeError(res, err(st.msg()));
  writeJSON(res, 200, Json{{"ok", true}, {"packs", featuredPacksJson(featuredList(app))}});
}
