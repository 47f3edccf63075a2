/*
 * Translates HTTP requests into calls on the instance, save, skin, snapshot, template, cleanup and
 * pack functions, and their results into JSON or file replies. Handlers read fields from the body,
 * query or upload, call the function that does the work, and turn a returned error into an error
 * reply with an early return. Many changing calls answer with the refreshed list, so the client
 * needs no second request. No state is kept here between requests.
 */
#include "userdata/routes.h"

#include "base/files.h"
#include "userdata/cleanup.h"
#include "userdata/instances.h"
#include "userdata/pack.h"
#include "userdata/saves.h"
#include "userdata/skins.h"
#include "userdata/snapshots.h"
#include "userdata/templates.h"

namespace {

// Used by the handlers that change instances. The list is built after the change, so it already
// shows the new state; on error no list is sent.
void answer(App& app, const Status& st, HttpResponse& res) {
  if (!st.ok()) return writeError(res, st.error());
  writeJSON(res, 200, instancesReply(app));
}

// For actions whose success has nothing to report beyond "ok".
void answerOk(const Status& st, HttpResponse& res) {
  if (!st.ok()) return writeError(res, st.error());
  writeJSON(res, 200, Json{{"ok", true}});
}

Json templatesReply(App& app) { return Json{{"ok", true}, {"list", templatesJson(listTemplates(app))}}; }

// Shared base of the skin replies; handlers add their own keys, such as "current" or "file", to
// the returned object.
Json skinsReply(App& app) { return Json{{"ok", true}, {"list", skinsJson(listSkins(app))}}; }

}  // namespace

void handleInstances(App& app, const HttpRequest&, HttpResponse& res) { writeJSON(res, 200, instancesReply(app)); }

void handleInstanceCreate(App& app, const HttpRequest& req, HttpResponse& res) {
  answer(app, createInstance(app, RequestBody(req).str("name")), res);
}

void handleInstanceSwitch(App& app, const HttpRequest& req, HttpResponse& res) {
  answer(app, switchInstance(app, RequestBody(req).str("name")), res);
}

// Deleting the current instance shows in this reply as the default entry being current.
void handleInstanceDelete(App& app, const HttpRequest& req, HttpResponse& res) {
  answer(app, deleteInstance(app, RequestBody(req).str("name")), res);
}

// One RequestBody serves both fields. An empty "account" puts the instance back on the current
// account.
void handleInstanceAccount(App& app, const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  answer(app, setInstanceAccount(app, body.str("name"), body.str("account")), res);
}

// The folder path goes out with the list, so the client has it even when there are no saves.
void handleSaves(App& app, const HttpRequest&, HttpResponse& res) {
  Json list = Json::array();
  for (const auto& s : listSaves(app)) list.push_back(saveInfoJson(s));
  writeJSON(res, 200, Json{{"ok", true}, {"list", list}, {"dir", app.savesDir()}});
}

void handleSaveBackup(App& app, const HttpRequest& req, HttpResponse& res) {
  answerOk(backupSave(app, RequestBody(req).str("name")), res);
}

void handleSaveDelete(App& app, const HttpRequest& req, HttpResponse& res) {
  answerOk(deleteSave(app, RequestBody(req).str("name")), res);
}

void handleSkins(App& app, const HttpRequest&, HttpResponse& res) {
  Json reply = skinsReply(app);
  // The selected skin comes from the settings, not from the list of skin files.
  reply["current"] = app.settings.get().Skin;
  writeJSON(res, 200, reply);
}

void handleSkinUpload(App& app, const HttpRequest& req, HttpResponse& res) {
  const UploadedFile* f = req.file("file");
  // A request without a "file" part is refused before anything is read or stored.
  if (!f) return writeError(res, badRequest("未收到文件"));
  std::string player = req.param("player");
  // A skin is small (its route takes 16 MiB at most): read whole.
  auto data = readFile(f->path());
  if (!data.ok()) return writeError(res, data.error());
  // The skin is saved under the "player" parameter, or under the uploaded file's own name when
  // that is empty.
  auto file = saveSkinUpload(app, player.empty() ? f->filename : player, *data);
  if (!file.ok()) return writeError(res, file.error());
  Json reply = skinsReply(app);
  // Tells the client which name the upload was stored under, as it may not be able to work that
  // out from the list.
  reply["file"] = *file;
  writeJSON(res, 200, reply);
}

void handleSkinSet(App& app, const HttpRequest& req, HttpResponse& res) {
  setSkin(app, RequestBody(req).str("file"));
  writeJSON(res, 200, skinsReply(app));
}

// A refused name and an unreadable file both end in the same plain not-found reply. The path error
// is wrapped in a Result so that one test covers both cases.
void handleSkinPreview(App& app, const HttpRequest& req, HttpResponse& res) {
  auto path = skinPath(app, req.param("file"));
  auto data = path.ok() ? readFile(*path) : Result<std::string>(path.error());
  if (!data.ok()) return writeNotFoundText(res);
  writeText(res, 200, "image/png", std::move(*data));
}

void handleSnapshots(App& app, const HttpRequest&, HttpResponse& res) {
  writeJSON(res, 200, Json{{"ok", true}, {"list", listSnapshots(app)}});
}

void handleSnapshotCreate(App& app, const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  // The "includeSaves" flag decides whether worlds go into the snapshot; the reply carries the
  // description of the snapshot just made.
  auto meta = createSnapshot(app, body.str("name"), body.boolean("includeSaves"));
  if (!meta.ok()) return writeError(res, meta.error());
  writeJSON(res, 200, Json{{"ok", true}, {"meta", snapshotMetaJson(*meta)}});
}

void handleSnapshotRestore(App& app, const HttpRequest& req, HttpResponse& res) {
  auto c = restoreSnapshot(app, RequestBody(req).str("id"));
  if (!c.ok()) return writeError(res, c.error());
  // Skipped entries are reported beside the restored ones, so an "ok" reply can still stand for a
  // partial restore.
  writeJSON(res, 200, Json{{"ok", true}, {"restored", c->restored}, {"skipped", c->skipped}});
}

void handleSnapshotDelete(App& app, const HttpRequest& req, HttpResponse& res) {
  answerOk(deleteSnapshot(app, RequestBody(req).str("id")), res);
}

void handleTemplates(App& app, const HttpRequest&, HttpResponse& res) { writeJSON(res, 200, templatesReply(app)); }

void handleTemplateSave(App& app, const HttpRequest& req, HttpResponse& res) {
  // Narrows the body to the known template keys. A body that is not a JSON object becomes an empty
  // one, leaving templateFromJson to accept or refuse it.
  Json fields = RequestBody(req).only(kTemplateKeys);
  auto t = templateFromJson(fields.is_object() ? fields : Json::object());
  if (!t.ok()) return writeError(res, t.error());
  // Saved only once the fields have parsed, so a malformed template never reaches the store.
  if (Status st = saveTemplate(app, *t); !st.ok()) return writeError(res, st.error());
  writeJSON(res, 200, templatesReply(app));
}

void handleTemplateApply(App& app, const HttpRequest& req, HttpResponse& res) {
  auto applied = applyTemplate(app, RequestBody(req).str("name"));
  if (!applied.ok()) return writeError(res, applied.error());
  writeJSON(res, 200, Json{{"ok", true}, {"applied", *applied}});
}

void handleTemplateDelete(App& app, const HttpRequest& req, HttpResponse& res) {
  if (Status st = deleteTemplate(app, RequestBody(req).str("name")); !st.ok()) return writeError(res, st.error());
  writeJSON(res, 200, templatesReply(app));
}

// Preview only: lists leftovers and removes nothing. The total sums the item sizes, so 100 and 0
// bytes give 100, and an empty list gives 0.
void handleCleanupScan(App& app, const HttpRequest&, HttpResponse& res) {
  auto items = scanCleanup(app);
  int64_t total = 0;
  for (const auto& i : items) total += i.Size;
  writeJSON(res, 200, Json{{"ok", true}, {"items", cleanItemsJson(items)}, {"total", total}});
}

// Takes no list from the client. The removal does its own scan, so its counts may differ from an
// earlier preview.
void handleCleanup(App& app, const HttpRequest&, HttpResponse& res) {
  auto c = runCleanup(app);
  if (!c.ok()) return writeError(res, c.error());
  writeJSON(res, 200, Json{{"ok", true}, {"count", c->count}, {"freed", c->freed}});
}

void handleCacheClear(App& app, const HttpRequest&, HttpResponse& res) { answerOk(cacheClear(app), res); }

void handlePackExport(App& app, const HttpRequest& req, HttpResponse& res) {
  auto pack = exportEncryptedPack(app, RequestBody(req).str("password"));
  // The error leaves before the download header is set, so a failed export is never offered as an
  // attachment.
  if (!pack.ok()) return writeError(res, pack.error());
  res.setHeader("Content-Disposition", "attachment; filename=\"tovra-pack.tovrapack\"");
  // Moves the pack into the reply, because it can be large and is not needed here again.
  writeText(res, 200, "application/octet-stream", std::move(*pack));
}

void handlePackImport(App& app, const HttpRequest& req, HttpResponse& res) {
  const UploadedFile* f = req.file("file");
  if (!f) return writeError(res, badRequest("未收到包文件"));
  std::string password;
  // The form field wins; the request parameter is the fallback when the field is absent or empty.
  // If both are empty, the empty password goes on to the import, which fails at the tag unless it
  // fits.
  if (auto it = req.form.find("password"); it != req.form.end()) password = it->second;
  if (password.empty()) password = req.param("password");
  auto result = importEncryptedPackFile(app, f->path(), password);
  if (!result.ok()) return writeError(res, result.error());
  writeJSON(res, 200, Json{{"ok", true}, {"result", *result}});
}
