/*
 * Reads the system clock as time since the Unix epoch; nowUnix drops the fraction, so 1999 ms
 * gives 1.
 */
#include "base/clock.h"

#include <chrono>

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
int64_t nowUnixNanos() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}
int64_t nowUnix() { return nowMs() / 1000; }
