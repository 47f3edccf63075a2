#include "log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace accountsrv {

namespace {

// RFC 3339 in UTC with milliseconds.
std::string utcNow() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ".%03dZ", static_cast<int>(ms % 1000));
  return buf;
}

}  // namespace

std::string localDateTime(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  // localtime_r fills this local tm instead of a shared static one, which matters because
  // logLine() formats the time before taking its lock.
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

void logEvent(const std::string& event, Json fields) {
  Json line = Json{{"time", utcNow()}, {"event", event}};
  for (auto& [key, value] : fields.items()) line[key] = std::move(value);
  // Text from outside that is not UTF-8 is written with replacement marks.
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  static std::mutex mu;  // keeps lines from interleaving
  std::lock_guard lock(mu);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace accountsrv
