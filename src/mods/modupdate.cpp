/*
 * Finds newer Modrinth versions for the files of a content folder and swaps them in.
 * checkModUpdates identifies the files, groups them by hash, asks for each loader in turn and lets
 * offersUpdate decide on every answer. The update task runs that same check again and narrows it
 * to the requested names, then downloads in parallel, so its workers share a result list and a
 * failure count under one mutex. A new file is written before the old one is removed, and the
 * written files are recorded once the workers are done.
 */
#include "mods/modupdate.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "app/app.h"
#include "app/log.h"
#include "app/task.h"
#include "base/files.h"
#include "base/strings.h"
#include "mods/modinstall.h"
#include "mods/modrinth.h"
#include "mods/resources.h"
#include "net/sources.h"

namespace {

const std::string kDisabled = ".disabled";

// Without betas, a version whose type is missing or unknown is refused too, since only an exact
// "release" passes.
bool allowed(const ModrinthVersion& v, bool betas) { return betas || v.type == "release"; }

// Files Modrinth knows, by hash (two copies of one file share it).
using Pending = std::map<std::string, std::vector<size_t>>;

// What one update request answers for the pending hashes: the newest
// version that fits, by hash. Answers naming another project than the file's
// are not believed.
Result<std::map<std::string, ModrinthVersion>> askUpdates(App& app, const std::vector<LocalFile>& files,
                                                          const Pending& pending, const GameOf& game,
                                                          const std::string& loader, bool betas) {
  Json body{{"hashes", Json::array()}, {"algorithm", "sha512"}};
  // Keys of the map are unique, so two copies of one file send their hash once.
  for (const auto& [hash, _] : pending) body["hashes"].push_back(hash);
  // One loader at a time, though the field is a list: the caller's order then decides, and a Quilt
  // version is preferred to a Fabric one.
  if (!loader.empty()) body["loaders"] = Json::array({loader});
  if (!game.mc.empty()) body["game_versions"] = Json::array({game.mc});
  body["version_types"] = versionTypes(betas);
  auto reply = modrinthPost(app, "/v2/version_files/update", body);
  if (!reply.ok()) return reply.error();
  std::map<std::string, ModrinthVersion> out;
  // A reply of another shape counts as no answers, not as a failure; the files stay pending for
  // the next loader.
  if (!reply->is_object()) return out;
  for (const auto& [hash, at] : pending) {
    auto it = reply->find(hash);
    if (it == reply->end()) continue;
    auto v = decodeModrinthVersion(*it);
    // The list is never empty, because an entry comes into being with its first index.
    if (v && v->project == files[at.front()].project) out.emplace(hash, std::move(*v));
  }
  return out;
}

// A service that ignored the channels: the newest allowed version of the
// project instead.
Result<ModrinthVersion> allowedInstead(App& app, const ModrinthVersion& offered, const GameOf& game,
                                       const std::string& loader, bool betas) {
  // Returning the refused offer is harmless: offersUpdate tests the channel again and drops it.
  // The same holds for the fallback at the end.
  if (!validModrinthId(offered.project)) return offered;
  auto list = projectVersions(app, offered.project, game.mc, loader);
  if (!list.ok()) return list.error();
  // The list is newest first, so the first match is the newest. With 3.0 beta, 2.1 release without
  // a usable file and 2.0 release, the answer is 2.0.
  for (const auto& v : *list)
    if (v.file && allowed(v, betas)) return v;
  return offered;
}

// Fills in missing titles with a single request for all projects. If that request fails, the
// project id is shown as the title and the check still succeeds.
void nameProjects(App& app, const std::string& which, std::vector<ModUpdate>& updates) {
  std::set<std::string> ids;
  for (const auto& u : updates)
    if (u.title.empty() && validModrinthId(u.project)) ids.insert(u.project);
  if (ids.empty()) return;
  auto doc = modrinthGet(app, "/v2/projects?ids=" + modrinthQueryList({ids.begin(), ids.end()}));
  std::map<std::string, std::string> titles;
  if (doc.ok() && doc->is_array())
    for (const auto& p : *doc)
      if (auto project = decodeModrinthProject(p)) titles[project->id] = project->title;
  for (auto& u : updates) {
    auto t = titles.find(u.project);
    if (u.title.empty()) u.title = t == titles.end() ? u.project : t->second;
  }
  // Holds only titles from the reply, so an id shown in place of a title is not remembered as one.
  rememberTitles(app, which, titles);
}

// The values are matched to ModUpdate's fields by position, so reordering that struct means
// reordering them here. A file without a known version number shows its name as the version it
// comes from.
ModUpdate updateOf(const LocalFile& f, const ModrinthVersion& v) {
  return ModUpdate{
      f.name, f.project, f.title, f.number.empty() ? f.name : f.number, v.number, v.id, v.file ? v.file->size : 0, v};
}

// Checks afresh instead of relying on an earlier check, so a requested name that has no update now
// is passed over. Only when none is left does the task fail.
Status updateFiles(App& app, Task& task, const std::string& which, const std::set<std::string>& names, bool all,
                   const ModFilter& filter) {
  task.setStage("检查更新");
  auto check = checkModUpdates(app, which, filter);
  if (!check.ok()) return check.error();
  std::vector<ModUpdate> chosen;
  for (auto& u : check->updates)
    if (all || names.count(u.file)) chosen.push_back(std::move(u));
  if (chosen.empty()) return err("没有可更新的模组");
  task.setStage(strf("更新 %zu 个文件", chosen.size()));
  task.progress.addTotal(static_cast<int64_t>(chosen.size()));
  const std::string dir = resourceDir(app, which);
  std::mutex mu;
  // Its entries point into chosen, so chosen must not grow, shrink or be reordered until
  // rememberFiles has returned.
  std::vector<WrittenFile> written;
  int failed = 0;
  downloadMany(app.settings.get().Threads, chosen.size(), [&](size_t i) {
    // Cancelling skips the files not yet begun; those already replaced stay replaced.
    if (task.Cancelled()) return;
    const ModUpdate& u = chosen[i];
    // A file switched off stays so in its new version.
    std::string name = u.target.file->name + (endsWith(u.file, kDisabled) ? kDisabled : "");
    task.progress.setCurrent(name);
    task.progress.addFile();
    auto got = fetchVersionFile(app, which, u.target, name);
    // The new file is in place: only now does the old one go.
    if (got.ok() && name != u.file) {
      std::error_code ec;
      fs::remove(joinPath(dir, u.file), ec);
      // A failed removal is only logged: the update counts as done and both files remain in the
      // folder.
      if (ec) logf("旧文件 %s 无法删除：%s", u.file.c_str(), ec.message().c_str());
    }
    // Taken after the download and the removal, so workers wait for each other only while they
    // record results.
    std::lock_guard lk(mu);
    if (got.ok()) {
      written.push_back({name, &u.target});
      task.progress.addDone(1);
      logf("已更新 %s → %s", u.file.c_str(), name.c_str());
    } else {
      failed++;
      pushErr(got.msg());
    }
    task.progress.finishFile();
  });
  // Comes before the cancel and failure returns, so that files already replaced are recorded even
  // when the task ends in an error. If 3 of 5 succeed, those 3 are remembered and the task reports
  // 2 failures.
  rememberFiles(app, which, written);
  if (task.Cancelled()) return err("任务已取消");
  if (failed > 0) return err(strf("更新完成，但有 %d 个文件失败", failed));
  return {};
}

}  // namespace

Json updateCheckJson(const UpdateCheck& c) {
  Json updates = Json::array();
  for (const auto& u : c.updates)
    updates.push_back(Json{{"file", u.file},
                           {"project", u.project},
                           {"title", u.title},
                           {"from", u.from},
                           {"to", u.to},
                           {"version", u.version},
                           {"size", u.size}});
  return Json{{"ok", true}, {"updates", updates}, {"unknown", c.unknown}};
}

// A missing date on either side doesn't rule an update out, and neither does an equal one. For a
// file dated 1 May, a candidate of 1 April is refused and one of 1 June accepted.
bool offersUpdate(const LocalFile& f, const ModrinthVersion& candidate, bool betas) {
  if (!candidate.file || candidate.id == f.version || candidate.file->sha512 == f.sha512) return false;
  if (!allowed(candidate, betas)) return false;
  // publishedAfter compares two versions, so the file's date is put into an otherwise empty one.
  ModrinthVersion current;
  current.date = f.date;
  return f.date.empty() || candidate.date.empty() || !publishedAfter(current, candidate);
}

// Must agree with allowed(): a channel asked for here but refused there would cost an extra
// request for each such answer.
std::vector<std::string> versionTypes(bool betas) {
  if (betas) return {"release", "beta", "alpha"};
  return {"release"};
}

Result<UpdateCheck> checkModUpdates(App& app, const std::string& which, const ModFilter& filter) {
  const std::string kind = resourceKind(which);
  auto game = filterGame(app, filter, kind == "mods");
  if (!game.ok()) return game.error();
  auto files = identifyFolder(app, kind);
  if (!files.ok()) return files.error();
  // Read once, so the whole check uses one setting even if it is changed meanwhile.
  const bool betas = app.settings.get().ModBetas;
  UpdateCheck out;
  Pending pending;
  for (size_t i = 0; i < files->size(); i++) {
    const LocalFile& f = (*files)[i];
    if (f.project.empty())
      out.unknown.push_back(f.name);
    else
      pending[f.sha512].push_back(i);
  }
  // Packs have no loader; a mod unanswered for the first loader may have a
  // version for the next (Quilt runs Fabric mods).
  std::vector<std::string> loaders = game->loader.empty() ? std::vector<std::string>{""} : loadersFor(game->loader);
  // On Quilt with files A and B, if the first request answers only A, the second asks Fabric
  // versions for B alone. A failed request ends the whole check, including answers already
  // collected.
  for (const auto& loader : loaders) {
    if (pending.empty()) break;
    auto answers = askUpdates(app, *files, pending, *game, loader, betas);
    if (!answers.ok()) return answers.error();
    for (auto& [hash, offered] : *answers) {
      ModrinthVersion v = std::move(offered);
      if (!allowed(v, betas)) {
        auto instead = allowedInstead(app, v, *game, loader, betas);
        if (!instead.ok()) return instead.error();
        v = std::move(*instead);
      }
      // Each copy of the file gets its own update entry, as the copies have different names.
      for (size_t i : pending[hash])
        if (offersUpdate((*files)[i], v, betas)) out.updates.push_back(updateOf((*files)[i], v));
      // An answered hash is settled even if it offered no update. Otherwise a current Quilt file
      // would be asked about again and could be replaced by a Fabric build.
      pending.erase(hash);
    }
  }
  nameProjects(app, kind, out.updates);
  return out;
}

Result<Json> modUpdates(App& app, const std::string& which, const ModFilter& filter) {
  auto c = checkModUpdates(app, which, filter);
  if (!c.ok()) return c.error();
  return updateCheckJson(*c);
}

Result<Json> startModUpdate(App& app, const std::string& which, const std::vector<std::string>& files, bool all,
                            const ModFilter& filter) {
  if (!all && files.empty()) return badRequest("请选择要更新的文件");
  const std::string kind = resourceKind(which);
  std::set<std::string> names(files.begin(), files.end());
  // The task may outlive this call, so kind, names and filter are copied into it; app is held by
  // reference and must outlive the task.
  return startTask(app.tasks, "mods", "更新模组",
                   [&app, kind, names, all, filter](Task& t) {
                     Status st = updateFiles(app, t, kind, names, all, filter);
                     if (!st.ok()) logf("更新模组失败：%s", st.msg().c_str());
                     return st;
                   },
                   {.honoursCancel = true, .finalBroadcast = true});
}
