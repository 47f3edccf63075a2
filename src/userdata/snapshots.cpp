/*
 * Copies chosen parts of the current instance into a folder under the snapshot root, and lists,
 * restores or deletes such folders. Creation plans the copy jobs first, runs them in parallel,
 * then records the files that were really copied in meta.json and renames the finished folder into
 * place. Listing and restoring start from that meta.json, so a folder where it cannot be read is
 * skipped or refused. Restoring and deleting pass the requested ID through sanitizeDir, which
 * leaves IDs made here unchanged.
 */
#include "userdata/snapshots.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include "app/app.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/parallel.h"
#include "base/strings.h"
#include "platform/clock.h"
#include "userdata/tree.h"

namespace {

// The order here becomes the copy order and the order of files in meta.json; an item the instance
// lacks adds no job.
const char* const kItems[] = {"mods", "config", "options.txt", "servers.dat", "servers.json"};

struct CopyJob {
  std::string src, dst, rel;
};

// The files of one item in copy order; links (the item itself or below it)
// are left out so a snapshot never copies what lies outside the instance.
void planItem(const std::string& inst, const std::string& snap, const std::string& item, std::vector<CopyJob>& jobs) {
  std::string src = joinPath(inst, item);
  std::error_code ec;
  // symlink_status looks at the entry itself; status would follow a link, and the test below could
  // never see one.
  auto st = fs::symlink_status(src, ec);
  if (ec || fs::is_symlink(st)) return;
  if (fs::is_regular_file(st)) {
    jobs.push_back(CopyJob{src, joinPath(snap, item), item});
  } else if (fs::is_directory(st)) {
    auto files = walkFiles(src, WalkErrors::Skip);
    if (!files.ok()) return;
    for (const auto& f : *files)
      jobs.push_back(CopyJob{f.path, (fs::path(snap) / item / fs::path(f.rel)).string(), item + "/" + f.rel});
  }
}

Result<SnapshotMeta> metaFromJson(const Json& j) {
  if (!j.is_object()) return err("快照描述格式不正确");
  SnapshotMeta m;
  m.ID = jStr(j, "id");
  m.Instance = jStr(j, "instance");
  m.Name = jStr(j, "name");
  m.CreatedAt = jStr(j, "createdAt");
  if (const Json* v = jFindCI(j, "includeSaves"); v && v->is_boolean()) m.IncludeSaves = v->get<bool>();
  // snapshotMetaJson writes null for an empty list, which fails this test and leaves Files empty.
  if (const Json* files = jFindCI(j, "files"); files && files->is_array()) {
    for (const auto& e : *files) {
      if (!e.is_object()) continue;
      m.Files.push_back(SnapshotFile{jStr(e, "path"), jStr(e, "sha1"), jInt(e, "size")});
    }
  }
  return m;
}

Result<SnapshotMeta> readMeta(const std::string& dir) {
  auto text = readFile(joinPath(dir, "meta.json"));
  if (!text.ok()) return err(strf("快照不存在或已损坏：%s", text.msg().c_str()));
  auto j = parseJson(*text);
  if (!j.ok()) return j.error();
  return metaFromJson(*j);
}

}  // namespace

Json snapshotMetaJson(const SnapshotMeta& m) {
  Json files = Json::array();
  for (const auto& f : m.Files) files.push_back(Json{{"path", f.Path}, {"sha1", f.Sha1}, {"size", f.Size}});
  return Json{{"id", m.ID},
              {"instance", m.Instance},
              {"name", m.Name},
              {"createdAt", m.CreatedAt},
              {"includeSaves", m.IncludeSaves},
              {"files", files.empty() ? Json(nullptr) : files}};
}

Result<SnapshotMeta> createSnapshot(App& app, const std::string& rawName, bool includeSaves) {
  Settings s = app.settings.get();
  std::string inst = instanceDirOf(s);
  std::error_code ec;
  if (!fs::is_directory(inst, ec))
    return err(strf("实例目录不存在：stat %s: %s", inst.c_str(), ec ? ec.message().c_str() : "not a directory"));
  // Read once, so the stamp in the ID and CreatedAt name the same second.
  std::time_t now = std::time(nullptr);
  std::string stamp = formatLocalTime(now, "%Y%m%d-%H%M%S");
  SnapshotMeta meta;
  meta.Name = trim(rawName);
  if (meta.Name.empty()) meta.Name = stamp;
  meta.ID = stamp + "-" + sanitizeDir(meta.Name);
  // The stamp and its dash take 16 bytes, leaving 239 for the name: 79 ideographs at 3 bytes each.
  if (meta.ID.size() > 255) return badRequest("快照名过长");
  meta.Instance = s.CurrentInstance;
  meta.CreatedAt = formatLocalTime(now, "%Y-%m-%d %H:%M:%S");
  meta.IncludeSaves = includeSaves;
  std::string snap = joinPath(app.snapshotRoot(), meta.ID);
  if (Status st = makeDirs(app.snapshotRoot()); !st.ok()) return st.error();
  // Built under a name aside and renamed once its meta.json is written: a
  // kill meanwhile leaves no half snapshot (the next start removes the rest).
  auto aside = makeAsideDir(snap);
  if (!aside.ok()) return aside.error();
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      if (!dir.empty()) fs::remove_all(dir, ec);
    }
  } cleanup{*aside};

  std::vector<CopyJob> jobs;
  for (const char* item : kItems) planItem(inst, *aside, item, jobs);
  if (includeSaves) planItem(inst, *aside, "saves", jobs);
  // Copied side by side, each file read once (hashed as it is copied); the
  // list keeps the copy order whatever finishes first.
  std::vector<std::optional<SnapshotFile>> done(jobs.size());
  // Each job writes only its own slot of done, so the threads need no lock. A file that fails to
  // copy leaves its slot empty and is missing from meta.json; the snapshot still succeeds.
  parallelFor(jobs.size(), hardwareThreads(), [&](size_t i) {
    Sha1Stream h;
    auto n = copyFileBytes(jobs[i].src, jobs[i].dst, &h);
    if (n.ok()) done[i] = SnapshotFile{jobs[i].rel, h.hex(), *n};
  });
  for (auto& d : done)
    if (d) meta.Files.push_back(std::move(*d));
  if (Status st = writeFile(joinPath(*aside, "meta.json"), snapshotMetaJson(meta).dump(2)); !st.ok()) return st.error();
  // Two snapshots of the same name within one second share an ID; the second rename then fails on
  // the filled folder instead of mixing the two.
  fs::rename(*aside, snap, ec);
  if (ec) return err(strf("rename %s: %s", snap.c_str(), ec.message().c_str()));
  // Disarms Cleanup; until here a failed write or rename makes it remove the unfinished folder.
  cleanup.dir.clear();
  return meta;
}

Json listSnapshots(App& app) {
  std::vector<std::string> ids;
  std::error_code ec;
  for (fs::directory_iterator it(app.snapshotRoot(), ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) ids.push_back(it->path().filename().string());
  // IDs begin with the time stamp, so name order is also age order.
  std::sort(ids.begin(), ids.end());
  Json list = Json::array();
  for (const auto& id : ids) {
    auto m = readMeta(joinPath(app.snapshotRoot(), id));
    if (!m.ok()) continue;
    list.push_back(Json{{"id", m->ID},
                        {"name", m->Name},
                        {"instance", m->Instance},
                        {"createdAt", m->CreatedAt},
                        {"files", m->Files.size()},
                        {"includeSaves", m->IncludeSaves}});
  }
  return list;
}

Result<RestoreCounts> restoreSnapshot(App& app, const std::string& rawId) {
  std::string snap = joinPath(app.snapshotRoot(), sanitizeDir(rawId));
  auto meta = readMeta(snap);
  if (!meta.ok()) return meta.error();
  std::string inst = app.instanceDir();
  // meta.json can be edited by hand: every listed path must stay inside both
  // the snapshot and the instance, links included, or it is skipped.
  std::vector<char> restored(meta->Files.size(), 0);
  // Only listed files are written; files added to the instance since then stay as they are.
  parallelFor(meta->Files.size(), hardwareThreads(), [&](size_t i) {
    const std::string& rel = meta->Files[i].Path;
    auto src = joinInside(snap, rel, {.throughLinks = true});
    auto dst = joinInside(inst, rel, {.throughLinks = true});
    if (!src.ok() || !dst.ok()) return;
    if (!isRegularFile(*src)) return;
    // A slot is a char and not a vector<bool> bit, since bits share memory and threads writing
    // neighbours would race.
    restored[i] = copyFileBytes(*src, *dst).ok() ? 1 : 0;
  });
  RestoreCounts c;
  // Skipped covers refused paths, missing files and failed copies alike, so the two counts add up
  // to the files listed.
  for (char r : restored) (r ? c.restored : c.skipped)++;
  return c;
}

Status deleteSnapshot(App& app, const std::string& rawId) {
  std::string root = app.snapshotRoot();
  std::string dir = joinPath(root, sanitizeDir(rawId));
  std::error_code ec;
  // An entry that resolves outside the root gets the same answer as a missing one, and nothing is
  // removed.
  if (!fs::exists(fs::symlink_status(dir, ec)) || !resolvesInside(root, dir)) return err("快照不存在");
  fs::remove_all(dir, ec);
  if (ec) return err(ec.message());
  return {};
}
