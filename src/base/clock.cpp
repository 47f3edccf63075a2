#include "base/clock.h"

#include <chrono>
#include <ctime>

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
int64_t nowUnixNanos() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}
int64_t nowUnix() { return nowMs() / 1000; }

static std::string fmtLocal(const char* fmt) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

std::string clockHMS() { return fmtLocal("%H:%M:%S"); }
std::string localDateTime() { return fmtLocal("%Y-%m-%d %H:%M:%S"); }
std::string stampForName() { return fmtLocal("%Y%m%d-%H%M%S"); }
