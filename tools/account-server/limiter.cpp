#include "limiter.h"

#include <algorithm>

namespace accountsrv {

namespace {

std::string nameKey(const std::string& name) { return "name:" + name; }

bool forgotten(const Counter& c, int64_t now, const LimiterPolicy& p) {
  return c.busyUntil <= now && now >= std::max(c.last, c.lockedUntil) + p.forgetSec;
}

}  // namespace

Admission admit(Counter& c, int64_t now, const LimiterPolicy& p) {
  if (c.lockedUntil > now) return Admission{Admission::locked, c.lockedUntil - now};
  if (c.busyUntil > now) return Admission{Admission::busy, 0};
  c.busyUntil = now + p.attemptSec;
  return Admission{};
}

void settle(Counter& c, Outcome outcome, int64_t now, const LimiterPolicy& p) {
  c.busyUntil = 0;
  if (outcome == Outcome::succeeded) {
    c = Counter{};
    return;
  }
  if (outcome != Outcome::failed) return;
  if (forgotten(c, now, p)) c = Counter{};
  c.last = now;
  if (++c.count < p.failuresPerLock) return;
  int64_t len = p.firstLockSec;
  for (int64_t i = 0; i < c.locks && len < p.maxLockSec; i++) len *= 2;
  c.lockedUntil = now + std::min(len, p.maxLockSec);
  c.locks++;
  c.count = 0;
}

int64_t lockedFor(const Counter& c, int64_t now) { return c.lockedUntil > now ? c.lockedUntil - now : 0; }

Result<Admission> SignInLimiter::begin(const std::string& name) {
  Admission a;
  auto st =
      store_.updateCounters({nameKey(name)}, [&](std::vector<Counter>& c, int64_t now) { a = admit(c[0], now, p_); });
  if (!st) return st.error();
  return a;
}

Status SignInLimiter::finish(const std::string& name, Outcome outcome) {
  return store_.updateCounters({nameKey(name)},
                               [&](std::vector<Counter>& c, int64_t now) { settle(c[0], outcome, now, p_); });
}

}  // namespace accountsrv
