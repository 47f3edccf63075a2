/*
 * Sends requests to Modrinth and turns the replies into JSON, with a shared ModrinthCache in
 * front. modrinthGet and modrinthPost both end in request, which looks in the cache, waits out any
 * announced limit, sends, and then retries, fails or stores the reply. The moment to wait for
 * lives in the cache, so a limit met by one caller holds back the others too.
 */
#include "mods/modrinth.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "app/app.h"
#include "app/identity.h"
#include "app/settings.h"
#include "app/waits.h"
#include "base/strings.h"
#include "net/http.h"

std::optional<Json> ModrinthCache::find(const std::string& key) const {
  std::lock_guard lk(mu_);
  auto it = entries_.find(key);
  // An expired entry counts as a miss but stays in the map; keep removes it once the map is full.
  if (it == entries_.end() || it->second.until <= Clock::now()) return std::nullopt;
  return it->second.value;
}

void ModrinthCache::keep(const std::string& key, const Json& value) {
  std::lock_guard lk(mu_);
  const auto now = Clock::now();
  if (entries_.size() >= kMaxEntries) {
    std::erase_if(entries_, [&](const auto& e) { return e.second.until <= now; });
    // Still full: the entry that would go soonest makes room.
    if (entries_.size() >= kMaxEntries)
      entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                      [](const auto& a, const auto& b) { return a.second.until < b.second.until; }));
  }
  // Storing a key again replaces the value and starts its time anew.
  entries_[key] = Entry{now + kKeep, value};
}

void ModrinthCache::clear() {
  std::lock_guard lk(mu_);
  entries_.clear();
  blockedUntil_ = {};
}

ModrinthCache::Clock::time_point ModrinthCache::blockedUntil() const {
  std::lock_guard lk(mu_);
  return blockedUntil_;
}

void ModrinthCache::blockUntil(Clock::time_point t) {
  std::lock_guard lk(mu_);
  // With max, a short default wait after a 429 cannot cut a longer announced one.
  blockedUntil_ = std::max(blockedUntil_, t);
}

namespace {

using Clock = ModrinthCache::Clock;

constexpr const char* kRateLimited = "Modrinth 请求过于频繁，请稍后再试";
// Replies of a project's whole version list run to megabytes.
constexpr size_t kMaxReply = size_t(16) << 20;
// A 429 that names no reset is waited out this many seconds.
constexpr long kDefaultResetSeconds = 2;
constexpr int k5xxRetries = 2;

std::chrono::milliseconds ms(long n) { return std::chrono::milliseconds(n); }

// X-Ratelimit-Reset in seconds, when the reply gives a sensible one.
std::optional<long> resetSeconds(const ServiceReply& r) {
  std::string v = r.header("X-Ratelimit-Reset");
  // Nine digits at most (999999999) fit even a 32-bit long, so atol cannot overflow. A sign, a
  // fraction or a date is refused.
  if (v.empty() || v.size() > 9 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::atol(v.c_str());
}

// A reply saying that no request is left: the next one waits for the reset.
void noteLimit(ModrinthCache& cache, const ServiceReply& r, const Waits& w) {
  if (r.header("X-Ratelimit-Remaining") != "0") return;
  if (auto reset = resetSeconds(r)) cache.blockUntil(Clock::now() + ms(*reset * w.rateSecondMs));
}

// Waits for a reset the service asked for; false when it is too far away.
bool waitOutLimit(const ModrinthCache& cache, const Waits& w) {
  auto wait = cache.blockedUntil() - Clock::now();
  if (wait <= Clock::duration::zero()) return true;
  if (wait > ms(w.rateWaitMaxMs)) return false;
  // blockedUntil has released its lock by now, so other threads can use the cache during the
  // sleep.
  std::this_thread::sleep_for(wait);
  return true;
}

Result<Json> request(App& app, const std::string& method, const std::string& path, const std::string& body) {
  auto& cache = app.part<ModrinthCache>();
  const std::string url = serviceURLs().modrinth + path;
  // The body is part of the key, so two POSTs to one path with different bodies do not share a
  // reply.
  const std::string key = method + " " + url + "\n" + body;
  // A hit is answered even while the service has asked for a pause.
  if (auto hit = cache.find(key)) return std::move(*hit);
  const Waits w = waits();
  ServiceCall call;
  call.method = method;
  call.url = url;
  call.body = body;
  call.userAgent = kUserAgentFetch;
  call.timeoutMs = w.fetchTotalMs;
  call.maxBytes = kMaxReply;
  call.headers = {"Accept: application/json"};
  if (method != "GET") call.headers.push_back("Content-Type: application/json");
  // The two counters are independent: one 429 and two 5xx replies may be survived, so a call sends
  // at most four requests.
  bool waited429 = false;
  int retries5xx = 0;
  for (;;) {
    if (!waitOutLimit(cache, w)) return err(kRateLimited);
    auto reply = callService(call);
    // A failed connection is reported at once; only a 429 or a 5xx leads to another try.
    if (!reply.ok()) return err("无法连接 Modrinth：" + reply.msg());
    // Done before the status is looked at, since a good reply may also use up the last request.
    noteLimit(cache, *reply, w);
    const long status = reply->status;
    if (status == 429) {
      if (waited429) return err(kRateLimited);
      waited429 = true;
      // Only sets the moment; the wait happens in waitOutLimit at the top of the loop, which gives
      // up if the reset is further off than rateWaitMaxMs.
      cache.blockUntil(Clock::now() + ms(resetSeconds(*reply).value_or(kDefaultResetSeconds) * w.rateSecondMs));
      continue;
    }
    if (status >= 500 && status <= 599) {
      if (retries5xx == k5xxRetries) return err(strf("Modrinth 暂时无法使用（HTTP %ld），请稍后再试", status));
      retries5xx++;
      // Grows with the square: one serviceRetryMs after the first failure, four after the second.
      std::this_thread::sleep_for(ms(retries5xx * retries5xx * w.serviceRetryMs));
      continue;
    }
    // Its own error kind, which the install planner reads as a missing dependency and not as a
    // failure.
    if (status == 404) return notFound("Modrinth 上找不到该项目或版本");
    if (status != 200) return err(strf("Modrinth 请求失败（HTTP %ld）", status));
    auto doc = parseJson(reply->body);
    if (!doc.ok()) return err("Modrinth 的回复无法识别（不是 JSON）");
    // Reached only by a 200 that parsed, so errors are never served from the cache.
    cache.keep(key, *doc);
    return std::move(*doc);
  }
}

}  // namespace

Result<Json> modrinthGet(App& app, const std::string& pathAndQuery) { return request(app, "GET", pathAndQuery, ""); }

Result<Json> modrinthPost(App& app, const std::string& path, const Json& body) {
  return request(app, "POST", path, dumpForModrinth(body));
}

// The replace handler matters: by default dump throws on bytes that are not UTF-8.
std::string dumpForModrinth(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string modrinthQueryList(const std::vector<std::string>& items) {
  return percentEncode(dumpForModrinth(Json(items)));
}

// Callers put the id into a path without encoding it, so '/', '?', '%' and the two dot segments
// must not get through.
bool validModrinthId(const std::string& id) {
  if (id.empty() || id.size() > 64 || id == "." || id == "..") return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}
