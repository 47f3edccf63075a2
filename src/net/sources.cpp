/*
 * Builds addresses for the chosen source, spreads download jobs over threads and times the sources
 * against each other. Pool workers draw job numbers from one shared atomic counter, so jobs may
 * finish in any order. The speed test gives each entry its own thread and curl handle and sorts
 * the results by speed; chooseMirror takes the first usable one and so relies on that order.
 */
#include "net/sources.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/identity.h"
#include "app/settings.h"
#include "net/transport.h"

std::string rewriteLibURL(const std::string& url, const std::string& mirror) {
  if (mirror != "bmclapi") return url;
  const std::string& base = serviceURLs().libraries;
  auto scheme = base.find("://");
  std::string host = scheme == std::string::npos ? base : base.substr(scheme + 3);
  // An empty base would be found at position 0 of any URL, so an empty host ends here.
  if (host.empty() || url.find(host) == std::string::npos) return url;
  auto at = url.find(base);
  if (at == std::string::npos) return url;
  std::string out = url;
  // Only the base is swapped: base + "/a/b.jar" becomes the mirror's "/maven/a/b.jar".
  out.replace(at, base.size(), serviceURLs().bmclapi + "/maven");
  return out;
}

std::string assetURL(const std::string& hash, const std::string& mirror) {
  // Objects are filed under the first two characters of their hash: "ab12" gives "ab/ab12".
  std::string sub = hash.substr(0, 2) + "/" + hash;
  if (mirror == "bmclapi") return serviceURLs().bmclapi + "/assets/" + sub;
  return serviceURLs().resources + "/" + sub;
}

int downloadWorkers(long long threads, int maxWorkers) {
  // The inner max keeps clamp's bounds in order, so a maxWorkers of 2 still gives 4. Clamping
  // before the cast keeps huge values from wrapping.
  return static_cast<int>(std::clamp<long long>(threads, 4, std::max(4, maxWorkers)));
}

namespace {

// Runs work on `workers` threads, the caller being one of them.
void runWorkers(size_t workers, const std::function<void()>& work) {
  std::vector<std::thread> pool;
  // workers must be at least 1, or the subtraction wraps; the callers return early on a count of
  // 0.
  pool.reserve(workers - 1);
  for (size_t w = 1; w < workers; w++) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
}

}  // namespace

void downloadMany(long long threads, size_t count, const std::function<void(size_t)>& job, int maxWorkers) {
  if (count == 0) return;
  std::atomic<size_t> next{0};
  runWorkers(std::min<size_t>(static_cast<size_t>(downloadWorkers(threads, maxWorkers)), count), [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) job(i);
  });
}

void downloadManyBatched(long long threads, size_t count, const std::function<void(size_t, DownloadBatch&)>& job,
                         int maxWorkers) {
  if (count == 0) return;
  std::atomic<size_t> next{0};
  runWorkers(std::min<size_t>(static_cast<size_t>(downloadWorkers(threads, maxWorkers)), count), [&] {
    // Lives on the worker's own thread, so its destructor finishes the held files before the pool
    // is joined.
    DownloadBatch batch;
    for (size_t i; (i = next.fetch_add(1)) < count;) job(i, batch);
  });
}

Json speedResultJson(const SpeedResult& r) {
  return Json{{"id", r.ID}, {"name", r.Name}, {"ok", r.Ok}, {"speed", r.Speed}, {"ms", r.MS}};
}

std::vector<MirrorEntry> mirrorEntries() {
  const auto& u = serviceURLs();
  return {{"official", "官方源（Mojang）", u.meta + "/mc/game/version_manifest_v2.json"},
          {"bmclapi", "BMCLAPI 镜像（国内加速）", u.bmclapi + "/mc/game/version_manifest_v2.json"}};
}

namespace {

SpeedResult timeOne(const MirrorEntry& e, long timeoutMs) {
  SpeedResult r;
  r.ID = e.ID;
  r.Name = e.Name;
  CURL* h = newStandaloneHandle(e.URL, kUserAgentDownload, timeoutMs);
  if (!h) return r;
  curl_off_t bytes = 0;
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &bytes);
  // Counts the bytes and drops them. Returning less than was offered would make curl abort the
  // transfer. The plus sign turns the lambda into the plain function pointer that curl's variadic
  // setter needs.
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void* u) {
        *static_cast<curl_off_t*>(u) += static_cast<curl_off_t>(size * n);
        return size * n;
      });
  auto start = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(h);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  // The time covers the whole request, connecting included: 512000 bytes in 0.5 s give 1000 KiB/s
  // and 500 ms.
  if (rc == CURLE_OK && status == 200 && bytes > 0 && secs > 0) {
    r.Ok = true;
    r.Speed = static_cast<double>(bytes) / 1024.0 / secs;
    r.MS = static_cast<long long>(secs * 1000);
  }
  return r;
}

}  // namespace

std::vector<SpeedResult> speedTestOf(const std::vector<MirrorEntry>& entries, long timeoutMs) {
  std::vector<SpeedResult> results;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (const auto& e : entries)
    threads.emplace_back([&, e] {
      SpeedResult r = timeOne(e, timeoutMs);
      // Threads finish in any order and share results; the lock covers only the append, so the
      // timings still overlap.
      std::lock_guard lk(mu);
      results.push_back(std::move(r));
    });
  for (auto& t : threads) t.join();
  // Failed sources keep speed 0 and sink to the end.
  std::stable_sort(results.begin(), results.end(),
                   [](const SpeedResult& a, const SpeedResult& b) { return a.Speed > b.Speed; });
  return results;
}

std::vector<SpeedResult> speedTest() { return speedTestOf(mirrorEntries()); }

std::string chooseMirror(const std::vector<SpeedResult>& results, const std::string& current) {
  for (const auto& r : results)
    if (r.Ok && (r.ID == "official" || r.ID == "bmclapi")) return r.ID;
  return current;
}
