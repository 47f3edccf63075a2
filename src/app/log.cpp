#include "app/log.h"
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <map>

#include "base/clock.h"
#include "base/files.h"
#include "base/strings.h"
#include "platform/os.h"

namespace {

// One message in the log is at most this long: a name from outside (a
// server's reply, a request) must not be copied into every line about it.
constexpr size_t kMaxLineBytes = 4096;

// Bounded by lines and by bytes, so a burst of long lines cannot hold
// hundreds of megabytes.
struct Ring {
  std::mutex mu;
  std::deque<std::string> lines;
  size_t cap, byteCap, bytes = 0;
  Ring(size_t c, size_t b) : cap(c), byteCap(b) {}
  void add(std::string line) {
    std::lock_guard lk(mu);
    bytes += line.size();
    lines.push_back(std::move(line));
    // Drops the oldest lines first. In the module ring 100 lines of 4096 bytes fill the 409600
    // bytes exactly, and the next one pushes out the first. The newest line stays even if it alone
    // exceeds byteCap.
    while (lines.size() > cap || (bytes > byteCap && lines.size() > 1)) {
      bytes -= lines.front().size();
      lines.pop_front();
    }
  }
  std::vector<std::string> copy() {
    std::lock_guard lk(mu);
    return {lines.begin(), lines.end()};
  }
};

// Older log files kept beside the current one: tovra.log.1 (the newest) to .3.
constexpr int kKeptLogFiles = 3;
// How often a line that a client can cause at will is written, per key.
constexpr auto kRepeatEvery = std::chrono::seconds(10);

struct LogState {
  Ring moduleRing{400, 400 * 1024};
  Ring launcherRing{800, 800 * 1024};
  // The file stays open: opening it for each line fails exactly when the
  // process is short of descriptors, when its lines matter most.
  std::mutex fileMu;  // the file, its size and the count below; appends never interleave
  std::string filePath;
  std::FILE* file = nullptr;
  uint64_t fileBytes = 0;
  uint64_t rotateBytes = kLogRotateBytes;
  uint64_t unwritten = 0;  // lines lost while the file could not be opened or written
  std::atomic<bool> published{false};
  std::mutex repeatMu;
  std::map<std::string, RepeatGate> repeats;
  std::mutex subsMu;
  std::vector<std::shared_ptr<Subscriber>> subs;
  std::mutex errMu;
  std::vector<std::string> errs;
  std::mutex secretMu;
  std::vector<std::string> secrets;
  std::atomic<bool> haveSecrets{false};
};

LogState& S() {
  static LogState* s = new LogState();  // outlives every thread that logs
  return *s;
}

std::string mask(std::string text) {
  LogState& s = S();
  // Skips the lock and the search while no secret is registered, as this runs for every line.
  if (!s.haveSecrets.load(std::memory_order_relaxed)) return text;
  std::lock_guard lk(s.secretMu);
  for (const auto& secret : s.secrets) text = replaceAll(std::move(text), secret, "***");
  return text;
}

void deliver(const StreamMessage& m) {
  LogState& s = S();
  std::lock_guard lk(s.subsMu);
  for (auto& sub : s.subs) sub->offer(m);
}

void closeFileLocked(LogState& s) {
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
}

bool openFileLocked(LogState& s) {
  s.file = openAppendFile(s.filePath);
  if (!s.file) return false;
  std::error_code ec;
  auto size = fs::file_size(s.filePath, ec);
  s.fileBytes = ec ? 0 : size;
  return true;
}

// tovra.log becomes tovra.log.1, each older file moves up one, the oldest
// goes; the next line opens a new tovra.log.
void rotateLocked(LogState& s) {
  closeFileLocked(s);
  std::error_code ec;
  fs::remove(s.filePath + "." + std::to_string(kKeptLogFiles), ec);
  for (int i = kKeptLogFiles - 1; i >= 1; i--)
    fs::rename(s.filePath + "." + std::to_string(i), s.filePath + "." + std::to_string(i + 1), ec);
  fs::rename(s.filePath, s.filePath + ".1", ec);
}

bool writeLocked(LogState& s, const std::string& line) {
  bool ok = std::fwrite(line.data(), 1, line.size(), s.file) == line.size() && std::fputc('\n', s.file) != EOF &&
            std::fflush(s.file) == 0;
  if (ok) s.fileBytes += line.size() + 1;
  return ok;
}

void appendFile(const std::string& line) {
  LogState& s = S();
  std::lock_guard lk(s.fileMu);
  if (s.filePath.empty()) return;
  if (!s.file && !openFileLocked(s)) {
    s.unwritten++;
    return;
  }
  if (s.unwritten > 0 && writeLocked(s, logLine(strf("（日志文件曾无法写入，其间 %llu 行未写入）",
                                                     static_cast<unsigned long long>(s.unwritten)))))
    s.unwritten = 0;
  if (!writeLocked(s, line)) {
    // A failed write may leave the stream in error: start afresh next time.
    s.unwritten++;
    closeFileLocked(s);
    return;
  }
  if (s.fileBytes >= s.rotateBytes) rotateLocked(s);
}

}  // namespace

bool Subscriber::offer(StreamMessage m) {
  {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    // With 512 messages waiting, the new one is refused and counted, and the older ones keep their
    // place.
    if (q_.size() >= kCapacity) {
      dropped_++;
      return false;
    }
    q_.push_back(std::move(m));
  }
  cv_.notify_one();
  return true;
}

bool Subscriber::pop(StreamMessage& out, int timeoutMs) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return closed_ || !q_.empty(); });
  // Tests the queue and not closed_, so messages queued before close() are still handed out; false
  // comes once nothing is left.
  if (q_.empty()) return false;
  out = std::move(q_.front());
  q_.pop_front();
  return true;
}

void Subscriber::close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  // Wakes all waiting readers, since each has to see that the queue is closed.
  cv_.notify_all();
}

bool Subscriber::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

uint64_t Subscriber::dropped() const {
  std::lock_guard lk(mu_);
  return dropped_;
}

bool RepeatGate::pass(Clock::time_point now, uint64_t* skipped) {
  if (written_ && now - last_ < every_) {
    held_++;
    return false;
  }
  written_ = true;
  last_ = now;
  if (skipped) *skipped = held_;
  held_ = 0;
  return true;
}

void publishLogTarget(const std::string& dataDir, uint64_t rotateBytes) {
  LogState& s = S();
  {
    std::lock_guard lk(s.fileMu);
    closeFileLocked(s);
    s.filePath = dataDir.empty() ? "" : joinPath(dataDir, "tovra.log");
    s.rotateBytes = rotateBytes;
    s.unwritten = 0;
  }
  s.published = true;
}

// Masks before clipping: a secret cut in two at the limit would no longer match and its first part
// would stay readable.
std::string logLine(const std::string& message) { return clockHMS() + "  " + clipUtf8(mask(message), kMaxLineBytes); }

void logf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string msg = vstrf(fmt, ap);
  va_end(ap);
  std::string line = logLine(msg);
  LogState& s = S();
  s.moduleRing.add(line);
  if (!s.published) return;
  appendFile(line);
  deliver(StreamMessage{"", line});
}

void logRepeated(const std::string& key, const char* fmt, ...) {
  uint64_t skipped = 0;
  {
    LogState& s = S();
    std::lock_guard lk(s.repeatMu);
    auto it = s.repeats.try_emplace(key, kRepeatEvery).first;
    if (!it->second.pass(RepeatGate::Clock::now(), &skipped)) return;
  }
  va_list ap;
  va_start(ap, fmt);
  std::string msg = vstrf(fmt, ap);
  va_end(ap);
  if (skipped > 0)
    msg += strf("（此前 %lld 秒内另有 %llu 条同类记录未写出）", static_cast<long long>(kRepeatEvery.count()),
                static_cast<unsigned long long>(skipped));
  logf("%s", msg.c_str());
}

void addLog(const std::string& message) {
  std::string line = logLine(message);
  S().launcherRing.add(line);
  deliver(StreamMessage{"", line});
}

void broadcast(const std::string& name, const Json& value) {
  if (!S().published) return;
  // Bytes that are not valid UTF-8 are replaced, where dump() would otherwise throw. Events are
  // masked but not clipped, as a cut would break the JSON.
  deliver(StreamMessage{name, mask(value.dump(-1, ' ', false, Json::error_handler_t::replace))});
}

std::vector<std::string> logs() {
  auto out = S().launcherRing.copy();
  auto mod = S().moduleRing.copy();
  out.insert(out.end(), mod.begin(), mod.end());
  return out;
}

std::vector<std::string> moduleLogs() { return S().moduleRing.copy(); }

std::shared_ptr<Subscriber> subscribe() {
  auto sub = std::make_shared<Subscriber>();
  std::lock_guard lk(S().subsMu);
  S().subs.push_back(sub);
  return sub;
}

void unsubscribe(const std::shared_ptr<Subscriber>& sub) {
  {
    std::lock_guard lk(S().subsMu);
    auto& subs = S().subs;
    auto it = std::find(subs.begin(), subs.end(), sub);
    // Removed from the list before close(), so deliver no longer offers to it; close() then wakes
    // a reader still waiting in pop.
    if (it != subs.end()) subs.erase(it);
  }
  sub->close();
}

void pushErr(const std::string& text) {
  {
    std::lock_guard lk(S().errMu);
    if (S().errs.size() < 200) S().errs.push_back(clipUtf8(mask(text), kMaxLineBytes));
  }
  // Runs after errMu is released, and also when the queue is full: the 201st waiting error is
  // still logged. The text goes in through %s so that a percent sign in it is not read as a
  // format.
  logf("错误：%s", text.c_str());
}

void pushErr(const Error& e) { pushErr(e.msg); }

std::optional<std::vector<std::string>> popErrors() {
  std::lock_guard lk(S().errMu);
  if (S().errs.empty()) return std::nullopt;
  std::vector<std::string> out;
  // Empties the queue in one step under the lock, so an error goes to one caller only.
  out.swap(S().errs);
  return out;
}

void registerSecret(const std::string& secret) {
  if (secret.size() < 6) return;  // too short to mask without mangling ordinary text
  std::lock_guard lk(S().secretMu);
  // A secret is stored once however often it is registered, so a single forgetSecret ends its
  // masking.
  if (std::find(S().secrets.begin(), S().secrets.end(), secret) == S().secrets.end()) S().secrets.push_back(secret);
  S().haveSecrets = true;
}

void forgetSecret(const std::string& secret) {
  std::lock_guard lk(S().secretMu);
  auto& v = S().secrets;
  v.erase(std::remove(v.begin(), v.end(), secret), v.end());
  S().haveSecrets = !v.empty();
}

void resetLogForTests() {
  LogState& s = S();
  {
    std::lock_guard lk(s.moduleRing.mu);
    s.moduleRing.lines.clear();
    s.moduleRing.bytes = 0;
  }
  {
    std::lock_guard lk(s.launcherRing.mu);
    s.launcherRing.lines.clear();
    s.launcherRing.bytes = 0;
  }
  {
    std::lock_guard lk(s.errMu);
    s.errs.clear();
  }
  {
    std::lock_guard lk(s.fileMu);
    closeFileLocked(s);
    s.filePath.clear();
    s.unwritten = 0;
  }
  {
    std::lock_guard lk(s.repeatMu);
    s.repeats.clear();
  }
  s.published = false;
}
