#include "versions/manifest.h"

#include <algorithm>
#include <chrono>

#include "app/app.h"
#include "app/log.h"
#include "app/settings.h"
#include "base/files.h"
#include "net/http.h"

namespace {

constexpr auto kCacheFresh = std::chrono::hours(6);

// Newest first, whether the list came from the cache or the network.
void sortByReleaseTime(VersionManifest& m) {
  std::stable_sort(m.Versions.begin(), m.Versions.end(),
                   [](const VersionEntry& a, const VersionEntry& b) { return a.ReleaseTime > b.ReleaseTime; });
}

// The cache when it decodes and lists at least one version.
Result<VersionManifest> readCache(const std::string& path) {
  auto text = readFile(path);
  if (!text.ok()) return text.error();
  auto m = parseManifest(*text);
  if (!m.ok()) return m.error();
  if (m->Versions.empty()) return err("缓存的版本清单为空");
  sortByReleaseTime(*m);
  return m;
}

bool cacheIsFresh(const std::string& path) {
  std::error_code ec;
  auto when = fs::last_write_time(path, ec);
  if (ec) return false;
  auto age = fs::file_time_type::clock::now() - when;
  return age < kCacheFresh;
}

}  // namespace

Result<VersionManifest> loadManifest(App& app, bool force) {
  const std::string cache = app.manifestCachePath();
  if (!force && isRegularFile(cache) && cacheIsFresh(cache)) {
    auto cached = readCache(cache);
    if (cached.ok()) return cached;
  }
  auto fetched = httpGet(serviceURLs().meta + "/mc/game/version_manifest_v2.json");
  if (!fetched.ok()) {
    auto cached = readCache(cache);
    if (!cached.ok()) return fetched.error();
    logf("清单拉取失败，使用本地缓存：%s", fetched.msg().c_str());
    return cached;
  }
  // Written before decoding, as fetched; readers skip a cache that does not
  // decode. The temporary-name write keeps concurrent readers whole.
  if (makeDirs(app.cacheDir()).ok()) (void)writeFileAtomic(cache, *fetched);
  auto m = parseManifest(*fetched);
  if (!m.ok()) return m.error();
  sortByReleaseTime(*m);
  return m;
}
