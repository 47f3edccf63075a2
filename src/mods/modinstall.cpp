/*
 * Installs Modrinth versions as a background task. startModInstall checks and deduplicates the
 * ids; the task then fetches the version documents, notes what the folder holds, downloads,
 * records the new files in the index and removes the ones they replace. The folder must be read
 * before the first download, since removal works from that earlier listing. A failed file undoes
 * nothing: the others stay installed, their predecessors go, and the task ends with an error.
 */
#include "mods/modinstall.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "app/app.h"
#include "app/log.h"
#include "app/task.h"
#include "base/files.h"
#include "base/strings.h"
#include "mods/modindex.h"
#include "mods/modrinth.h"
#include "mods/modrinthdoc.h"
#include "mods/resources.h"
#include "net/reach.h"
#include "net/sources.h"

namespace {

struct Installed {
  std::string name;
  size_t version;  // index into the fetched versions
};

Result<std::vector<ModrinthVersion>> fetchVersions(App& app, const std::vector<std::string>& ids) {
  auto doc = modrinthGet(app, "/v2/versions?ids=" + modrinthQueryList(ids));
  if (!doc.ok()) return doc.error();
  std::map<std::string, ModrinthVersion> byId;
  // Keyed by id so that the result follows the order of ids, whatever the order of the reply. One
  // missing version fails the install before anything is downloaded.
  for (auto& v : decodeModrinthVersions(*doc)) byId.emplace(v.id, std::move(v));
  std::vector<ModrinthVersion> out;
  for (const auto& id : ids) {
    auto it = byId.find(id);
    if (it == byId.end()) return err("Modrinth 上没有版本 " + id);
    out.push_back(it->second);
  }
  return out;
}

// The files of the same projects that the new ones replace, once those are in place.
void removeReplaced(App& app, const std::string& which, const std::vector<LocalFile>& before,
                    const std::vector<Installed>& done, const std::vector<ModrinthVersion>& versions) {
  // A new version may use the old one's file name. The download has then already overwritten it,
  // and removing it would delete the new file.
  std::set<std::string> kept;
  for (const auto& d : done) kept.insert(d.name);
  const std::string dir = resourceDir(app, which);
  for (const auto& d : done)
    for (const auto& f : before) {
      // Files unknown to Modrinth have no project and are left alone. Disabled files do count:
      // "a-1.jar.disabled" goes once "a-2.jar" of the same project is in place.
      if (f.project.empty() || f.project != versions[d.version].project || kept.count(f.name)) continue;
      std::error_code ec;
      if (fs::remove(joinPath(dir, f.name), ec)) logf("已用新版本替换 %s", f.name.c_str());
    }
}

Status installVersions(App& app, Task& task, const std::vector<std::string>& ids, const std::string& which) {
  task.setStage("获取版本信息");
  auto versions = fetchVersions(app, ids);
  if (!versions.ok()) return versions.error();
  // If the folder cannot be identified, before stays empty: the install goes on and replaces
  // nothing.
  std::vector<LocalFile> before;
  if (auto files = identifyFolder(app, which); files.ok()) before = std::move(*files);
  task.setStage(strf("下载 %zu 个文件", versions->size()));
  task.progress.addTotal(static_cast<int64_t>(versions->size()));
  // Guards done and failed, which the download callbacks share.
  std::mutex mu;
  std::vector<Installed> done;
  int failed = 0;
  downloadMany(app.settings.get().Threads, versions->size(), [&](size_t i) {
    // Versions skipped by a cancel count neither as done nor as failed.
    if (task.Cancelled()) return;
    const ModrinthVersion& v = (*versions)[i];
    // A version without a file goes by its id, so that progress and the error from
    // fetchVersionFile have something to show.
    const std::string name = v.file ? v.file->name : v.id;
    task.progress.setCurrent(name);
    task.progress.addFile();
    auto got = fetchVersionFile(app, which, v, name);
    std::lock_guard lk(mu);
    if (got.ok()) {
      done.push_back({name, i});
      task.progress.addDone(1);
    } else {
      failed++;
      pushErr(got.msg());
    }
    task.progress.finishFile();
  });
  std::vector<WrittenFile> written;
  // The pointers lead into versions, which must stay unchanged until rememberFiles returns.
  for (const auto& d : done) written.push_back({d.name, &(*versions)[d.version]});
  rememberFiles(app, which, written);
  removeReplaced(app, which, before, done, *versions);
  // Checked after the bookkeeping, so files that arrived before a cancel are still recorded and
  // still replace their predecessors.
  if (task.Cancelled()) return err("任务已取消");
  logf("已安装 %zu 个 Modrinth 文件（失败 %d）", done.size(), failed);
  if (failed > 0) return err(strf("安装完成，但有 %d 个文件失败", failed));
  return {};
}

}  // namespace

Result<std::string> fetchVersionFile(App& app, const std::string& which, const ModrinthVersion& v,
                                     const std::string& name, const BytesFn& onBytes) {
  if (!v.file) return err(strf("版本 %s 没有可下载的文件", v.id.c_str()));
  // The name comes from the reply: one plain name every system can hold.
  if (!isPortableName(name)) return err("Modrinth 给出的文件名不可用：" + clipUtf8(name, 80));
  const std::string dir = resourceDir(app, which);
  if (Status st = makeDirs(dir); !st.ok()) return st.error();
  auto dest = joinInside(dir, name);
  if (!dest.ok()) return dest.error();
  // The address comes from the reply too: it may not lead to this machine or its network.
  const AddressPolicy reach = AddressPolicy::outside();
  auto got = httpDownloadTo(v.file->url, *dest, Expect::bySha512(v.file->sha512, v.file->size), onBytes, &reach);
  if (!got.ok()) return err(strf("%s 下载失败：%s", name.c_str(), got.msg().c_str()));
  return *dest;
}

Result<Json> startModInstall(App& app, const std::vector<std::string>& versions, const std::string& which) {
  if (versions.empty()) return badRequest("请选择要安装的版本");
  // The limit applies before duplicates are dropped: 101 ids are refused even if some repeat.
  if (versions.size() > kMaxInstallVersions) return badRequest(strf("一次最多安装 %zu 个版本", kMaxInstallVersions));
  for (const auto& id : versions)
    if (!validModrinthId(id)) return badRequest("版本 id 不可用：" + clipUtf8(id, 64));
  // Each version once, in the order asked.
  std::vector<std::string> ids;
  for (const auto& id : versions)
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  const std::string kind = resourceKind(which);
  // The task gets its own copies of ids and kind, while app is held by reference and must outlive
  // it.
  return startTask(app.tasks, "mods", "安装模组",
                   [&app, ids, kind](Task& t) {
                     Status st = installVersions(app, t, ids, kind);
                     if (!st.ok()) logf("安装模组失败：%s", st.msg().c_str());
                     return st;
                   },
                   {.honoursCancel = true, .finalBroadcast = true});
}
