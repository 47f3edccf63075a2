/*
 * Finds leftovers of installs under the game directory and removes them. scanCleanup builds the
 * list without changing the disk, and cleanItemsJson turns such a list into JSON. runCleanup does
 * not accept a list from outside: it scans again and looks at each item once more just before
 * deleting it. cacheClear stands apart and drops the cache folder whole.
 */
#include "userdata/cleanup.h"

#include <algorithm>

#include "app/app.h"
#include "base/files.h"
#include "base/strings.h"
#include "launch/game.h"
#include "userdata/tree.h"

namespace {

// The extension as the game's own tools see it: from the last dot of the
// name, compared exactly.
std::string extOf(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

bool holdsDescriptorOrJar(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string ext = extOf(it->path().filename().string());
    if (ext == ".json" || ext == ".jar") return true;
  }
  return false;
}

}  // namespace

Json cleanItemsJson(const std::vector<CleanItem>& items) {
  // An empty list becomes JSON null, not [], so a reader of the reply has to accept both.
  if (items.empty()) return nullptr;
  Json arr = Json::array();
  for (const auto& i : items) arr.push_back(Json{{"path", i.Path}, {"size", i.Size}, {"kind", i.Kind}});
  return arr;
}

std::vector<CleanItem> scanCleanup(App& app) {
  Settings s = app.settings.get();
  std::vector<CleanItem> out;
  auto files = walkFiles(s.GameDir, WalkErrors::Skip);
  if (files.ok()) {
    for (const auto& f : *files) {
      std::string ext = extOf(fs::path(f.path).filename().string());
      if (ext == ".part")
        out.push_back(CleanItem{f.path, f.size, kKindPartial});
      else if (ext == ".jar" && f.size == 0)
        out.push_back(CleanItem{f.path, 0, kKindEmptyJar});
    }
  }
  std::vector<fs::path> versions;
  std::error_code ec;
  for (fs::directory_iterator it(joinPath(instanceDirOf(s), "versions"), ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status does not follow links, so a link to a folder is not listed as a version.
    auto st = it->symlink_status(ec);
    if (!ec && fs::is_directory(st)) versions.push_back(it->path());
  }
  // Directory iteration has no fixed order; sorting keeps the list stable between scans.
  std::sort(versions.begin(), versions.end());
  for (const auto& v : versions)
    if (!holdsDescriptorOrJar(v)) out.push_back(CleanItem{v.string(), dirSize(v.string()), kKindEmptyVersion});
  return out;
}

Result<CleanupCounts> runCleanup(App& app) {
  if (gameState(app).value("running", false)) return busy("游戏正在运行，请先退出游戏再清理");
  std::string gameDir = app.gameDir();
  CleanupCounts c;
  for (const auto& item : scanCleanup(app)) {
    std::error_code ec;
    auto st = fs::symlink_status(item.Path, ec);
    // The disk may have changed since the scan, so an item that is gone, is now a link or resolves
    // outside the game directory is left alone.
    if (ec || fs::is_symlink(st) || !resolvesInside(gameDir, item.Path)) continue;
    if (fs::is_directory(st)) {
      // Measured now, not taken from the scan, because items can nest. If a version folder holds
      // just a 10 MB ".part" file, that file goes first and counts 10 MB, and the folder then adds
      // 0.
      c.freed += dirSize(item.Path);
    } else if (auto size = fs::file_size(item.Path, ec); !ec) {
      c.freed += static_cast<int64_t>(size);
    }
    fs::remove_all(item.Path, ec);
    if (!ec) c.count++;
  }
  return c;
}

Status cacheClear(App& app) {
  std::error_code ec;
  // Removes the folder itself along with its contents; one that does not exist is not an error.
  fs::remove_all(app.cacheDir(), ec);
  if (ec) return err(ec.message());
  return {};
}
