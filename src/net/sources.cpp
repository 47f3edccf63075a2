/*
 * Chooses where game files are fetched from and how many workers fetch them. URL helpers map a
 * library or asset to the selected mirror, and the downloadMany functions spread jobs over a
 * bounded number of workers. For the speed test, mirrorEntries supplies the candidates,
 * speedTestOf times them side by side and sorts them fastest first, and chooseMirror relies on
 * that order.
 */
#include "net/sources.h"

#include <algorithm>
#include <chrono>

#include "app/identity.h"
#include "app/settings.h"
#include "base/parallel.h"
#include "net/transport.h"

std::string rewriteLibURL(const std::string& url, const std::string& mirror) {
  if (mirror != "bmclapi") return url;
  const std::string& base = serviceURLs().libraries;
  auto scheme = base.find("://");
  std::string host = scheme == std::string::npos ? base : base.substr(scheme + 3);
  if (host.empty() || url.find(host) == std::string::npos) return url;
  auto at = url.find(base);
  if (at == std::string::npos) return url;
  std::string out = url;
  out.replace(at, base.size(), serviceURLs().bmclapi + "/maven");
  return out;
}

std::string assetURL(const std::string& hash, const std::string& mirror) {
  // Assets are stored under the first two characters of their hash: "ab12" gives "ab/ab12".
  std::string sub = hash.substr(0, 2) + "/" + hash;
  if (mirror == "bmclapi") return serviceURLs().bmclapi + "/assets/" + sub;
  return serviceURLs().resources + "/" + sub;
}

int downloadWorkers(long long threads, int maxWorkers) {
  // The inner max keeps the upper bound from falling below 4, which std::clamp requires. With
  // maxWorkers 64, 100 threads become 64 and 1 becomes 4; with maxWorkers 2 the result is 4.
  return static_cast<int>(std::clamp<long long>(threads, 4, std::max(4, maxWorkers)));
}

void downloadMany(long long threads, size_t count, const std::function<void(size_t)>& job, int maxWorkers) {
  parallelFor(count, static_cast<size_t>(downloadWorkers(threads, maxWorkers)), job);
}

// The batch may hold a body after the job has returned, so a job must not count its file as
// finished until the batch calls done.
void downloadManyBatched(long long threads, size_t count, const std::function<void(size_t, DownloadBatch&)>& job,
                         int maxWorkers) {
  parallelFor<DownloadBatch>(count, static_cast<size_t>(downloadWorkers(threads, maxWorkers)), job);
}

Json speedResultJson(const SpeedResult& r) {
  return Json{{"id", r.ID}, {"name", r.Name}, {"ok", r.Ok}, {"speed", r.Speed}, {"ms", r.MS}};
}

std::vector<MirrorEntry> mirrorEntries() {
  const auto& u = serviceURLs();
  // Both entries name the same manifest path, so the timings compare like with like. The ids are
  // the ones chooseMirror accepts.
  return {{"official", "官方源（Mojang）", u.meta + "/mc/game/version_manifest_v2.json"},
          {"bmclapi", "BMCLAPI 镜像（国内加速）", u.bmclapi + "/mc/game/version_manifest_v2.json"}};
}

namespace {

// Each mirror over a connection of its own, so none is timed on another's
// handshake.
SpeedResult timeOne(const MirrorEntry& e, long timeoutMs) {
  SpeedResult r;
  r.ID = e.ID;
  r.Name = e.Name;
  TransferOptions opt;
  opt.userAgent = kUserAgentDownload;
  opt.totalTimeoutMs = timeoutMs;
  opt.freshConnection = true;
  int64_t bytes = 0;
  // The clock starts before the connection is made, so its setup counts towards both speed and
  // time.
  auto start = std::chrono::steady_clock::now();
  TransferResult t = runTransfer(e.URL, opt, [&](long, const char*, size_t n, std::string*) {
    bytes += static_cast<int64_t>(n);
    return true;
  });
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A failed, non-200 or empty reply leaves the result with only its id and name filled in. The
  // test on secs also guards the division below.
  if (t.transportOk && t.status == 200 && bytes > 0 && secs > 0) {
    r.Ok = true;
    // KiB per second: 512000 bytes in 2 s give 500 / 2 = 250, with MS at 2000.
    r.Speed = static_cast<double>(bytes) / 1024.0 / secs;
    r.MS = static_cast<long long>(secs * 1000);
  }
  return r;
}

}  // namespace

std::vector<SpeedResult> speedTestOf(const std::vector<MirrorEntry>& entries, long timeoutMs) {
  std::vector<SpeedResult> results(entries.size());
  // One worker per entry, each writing only its own slot, so results needs no lock.
  parallelFor(entries.size(), entries.size(), [&](size_t i) { results[i] = timeOne(entries[i], timeoutMs); });
  std::stable_sort(results.begin(), results.end(),
                   [](const SpeedResult& a, const SpeedResult& b) { return a.Speed > b.Speed; });
  return results;
}

std::vector<SpeedResult> speedTest() { return speedTestOf(mirrorEntries()); }

// Takes the first usable result, which is the fastest only when the list comes sorted from
// speedTestOf. If no known mirror succeeded, the current choice stays.
std::string chooseMirror(const std::vector<SpeedResult>& results, const std::string& current) {
  for (const auto& r : results)
    if (r.Ok && (r.ID == "official" || r.ID == "bmclapi")) return r.ID;
  return current;
}
