/*
 * Lists, backs up and deletes the world folders under the app's saves directory. Names from a
 * request go through saveFolder first, so backup and delete work only on a real save inside that
 * directory. A backup is tried as a ZIP, then as a plain copy, and either is made under a
 * temporary name and renamed when complete.
 */
#include "userdata/saves.h"

#include <algorithm>
#include <chrono>

#include "app/app.h"
#include "app/log.h"
#include "archive/zipwrite.h"
#include "base/files.h"
#include "base/strings.h"
#include "platform/clock.h"
#include "userdata/tree.h"

namespace {

// Formats from year down to minute with padded fields, so comparing the texts compares the times.
// An unreadable time gives an empty string, which listSaves sorts last.
std::string folderTime(const fs::path& dir) {
  std::error_code ec;
  auto ft = fs::last_write_time(dir, ec);
  if (ec) return "";
  auto sys = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(ft));
  return formatLocalTime(std::chrono::system_clock::to_time_t(sys), "%Y-%m-%d %H:%M");
}

// A save is a real folder, not a link to one, holding a regular "level.dat".
bool isSaveFolder(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(dir, ec)) && isRegularFile((dir / "level.dat").string());
}

// The save folder of a name from a request, or the error every refusal gives.
Result<std::string> saveFolder(App& app, const std::string& name) {
  std::string saves = app.savesDir();
  // The name is checked before it becomes part of a path. All refusals share one message, so the
  // reply does not tell which test failed.
  if (!isSafeEntryName(name)) return err("file does not exist");
  std::string dir = joinPath(saves, name);
  // resolvesInside guards against a path that ends up outside the saves folder although the name
  // looked plain.
  if (!isSaveFolder(dir) || !resolvesInside(saves, dir)) return err("file does not exist");
  return dir;
}

// The plain-folder backup kept when no archive can be made.
Status copyTree(const std::string& src, const std::string& dst) {
  // Stops at the first unreadable entry: a backup missing files must not pass for a complete one.
  auto files = walkFiles(src, WalkErrors::Stop);
  if (!files.ok()) return files.error();
  if (Status st = makeDirs(dst); !st.ok()) return st;
  for (const auto& f : *files) {
    fs::path target = fs::path(dst) / fs::path(f.rel);
    // Parent folders are made per file, since the walk is used here only for its files. An empty
    // source folder is therefore not recreated.
    if (Status st = makeDirs(target.parent_path().string()); !st.ok()) return st;
    std::error_code ec;
    fs::copy_file(f.path, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return err(strf("copy %s: %s", f.path.c_str(), ec.message().c_str()));
  }
  return {};
}

}  // namespace

Json saveInfoJson(const SaveInfo& s) { return Json{{"name", s.Name}, {"size", s.Size}, {"mtime", s.MTime}}; }

std::vector<SaveInfo> listSaves(App& app) {
  std::vector<SaveInfo> out;
  std::error_code ec;
  // A missing saves folder sets ec and gives an empty list; an error midway ends the loop and
  // keeps what was found so far.
  for (fs::directory_iterator it(app.savesDir(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!isSaveFolder(it->path())) continue;
    out.push_back(SaveInfo{it->path().filename().string(), dirSize(it->path().string()), folderTime(it->path())});
  }
  // Newest first. Saves with the same minute keep the order in which the directory listed them.
  std::stable_sort(out.begin(), out.end(), [](const SaveInfo& a, const SaveInfo& b) { return a.MTime > b.MTime; });
  return out;
}

// Unlike zipInstance, an unreadable file fails the whole archive. zipPath receives the result only
// by the final rename, so a failed run leaves no partial archive under that name.
Status zipDir(const std::string& srcDir, const std::string& zipPath) {
  auto files = walkFiles(srcDir, WalkErrors::Stop);
  if (!files.ok()) return files.error();
  std::vector<ZipInput> inputs;
  inputs.reserve(files->size());
  for (auto& f : *files) inputs.push_back(ZipInput{std::move(f.rel), std::move(f.path), f.size});
  std::string aside = asideName(zipPath);
  Status st = zipFiles(inputs, aside);
  std::error_code ec;
  if (st.ok()) {
    fs::rename(aside, zipPath, ec);
    if (!ec) return {};
    st = err(strf("rename %s: %s", zipPath.c_str(), ec.message().c_str()));
  }
  // Reached only on failure. st already holds its message, so reusing ec here loses nothing.
  fs::remove(aside, ec);
  return st;
}

Status backupSave(App& app, const std::string& name) {
  auto src = saveFolder(app, name);
  if (!src.ok()) return src.error();
  std::string backups = joinPath(app.instanceDir(), "backups");
  (void)makeDirs(backups);
  // The time stamp keeps backups of one save apart. Archive and folder copy share this base name
  // and differ by ".zip".
  std::string target = joinPath(backups, name + "_" + stampNow());
  // Archived straight from the world (one read of each file); when no
  // archive can be made the world is kept as a plain copied folder.
  if (!zipDir(*src, target + ".zip").ok()) {
    // The copy, too, is made aside and renamed whole.
    auto aside = makeAsideDir(target);
    if (!aside.ok()) return aside.error();
    Status st = copyTree(*src, *aside);
    std::error_code ec;
    if (st.ok()) {
      fs::rename(*aside, target, ec);
      if (ec) st = err(strf("rename %s: %s", target.c_str(), ec.message().c_str()));
    }
    if (!st.ok()) {
      // Clears away the partial copy; the error returned is the one from copying or renaming, not
      // from this removal.
      fs::remove_all(*aside, ec);
      return st;
    }
  }
  logf("存档 %s 已备份到 backups", name.c_str());
  return {};
}

Status deleteSave(App& app, const std::string& name) {
  auto dir = saveFolder(app, name);
  if (!dir.ok()) return dir.error();
  std::error_code ec;
  // Removes the folder with all its content. Links inside are removed themselves, without touching
  // what they point to.
  fs::remove_all(*dir, ec);
  if (ec) return err(ec.message());
  return {};
}
