/*
 * Writes timestamped lines to stderr, flushing each one at once.
 */
#include "log.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace accountsrv {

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

void logLine(const std::string& text) {
  static std::mutex mu;  // keeps lines from interleaving
  std::string line = localDateTime(std::time(nullptr)) + " " + text + "\n";
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace accountsrv
