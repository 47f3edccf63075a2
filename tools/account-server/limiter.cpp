#include "limiter.h"

#include <algorithm>

namespace accountsrv {

namespace {

std::string nameKey(const std::string& name) { return "name:" + name; }
std::string placeKey(const std::string& name, const std::string& source) { return "place:" + name + "@" + source; }
std::string sourceKey(const std::string& source) { return "source:" + source; }
const char* const kAllSignIns = "sign-ins";
std::string registrationKey(const std::string& source) { return "register:" + source; }
const char* const kAllRegistrations = "registrations";

bool forgotten(const Counter& c, int64_t now, const LimiterPolicy& p) {
  return c.busyUntil <= now && now >= std::max(c.last, c.lockedUntil) + p.forgetSec;
}

// One failure on a counter that locks after `perLock` of them. Only the
// failure fields start afresh: a place stays known, a bucket stays spent.
void countFailure(Counter& c, int perLock, int64_t now, const LimiterPolicy& p) {
  if (forgotten(c, now, p)) c.count = c.locks = c.lockedUntil = 0;
  c.last = now;
  if (++c.count < perLock) return;
  int64_t len = p.firstLockSec;
  for (int64_t i = 0; i < c.locks && len < p.maxLockSec; i++) len *= 2;
  c.lockedUntil = now + std::min(len, p.maxLockSec);
  c.locks++;
  c.count = 0;
}

int64_t unitMs(const Bucket& b) { return 3600 * 1000 / b.perHour; }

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
  if (outcome == Outcome::failed) countFailure(c, p.failuresPerLock, now, p);
}

int64_t lockedFor(const Counter& c, int64_t now) { return c.lockedUntil > now ? c.lockedUntil - now : 0; }

// A bucket is one time, spentUntilMs: when every unit taken will be back.
// It holds a unit while that is no more than perHour - 1 units ahead.
int64_t bucketWait(const Counter& c, int64_t now, const Bucket& b) {
  if (b.perHour <= 0) return 0;
  int64_t unit = unitMs(b), nowMs = now * 1000;
  int64_t early = std::max(c.spentUntilMs, nowMs) + unit - nowMs - unit * b.perHour;
  return early > 0 ? (early + 999) / 1000 : 0;
}

void bucketTake(Counter& c, int64_t now, const Bucket& b) {
  if (b.perHour <= 0) return;
  c.spentUntilMs = std::max(c.spentUntilMs, now * 1000) + unitMs(b);
}

bool knownPlace(const Counter& place, int64_t now) { return place.knownUntil > now; }

Admission admitSignIn(const SignInCounters& c, int64_t now, const LimiterPolicy& p) {
  Admission a;
  a.known = knownPlace(c.place, now);
  if (a.known) {
    // The owner at home: the name's own lock and the buckets are for
    // strangers, but the attempts still take turns on the name.
    if (int64_t wait = lockedFor(c.place, now)) return Admission{Admission::locked, wait, true};
  } else {
    if (int64_t wait = std::max(lockedFor(c.source, now), lockedFor(c.name, now)))
      return Admission{Admission::locked, wait, false};
    if (int64_t wait = std::max(bucketWait(c.source, now, p.sourceSignIns), bucketWait(c.all, now, p.allSignIns)))
      return Admission{Admission::throttled, wait, false};
  }
  if (c.name.busyUntil > now) return Admission{Admission::busy, 0, a.known};
  if (!a.known) {
    bucketTake(c.source, now, p.sourceSignIns);
    bucketTake(c.all, now, p.allSignIns);
  }
  c.name.busyUntil = now + p.attemptSec;
  return a;
}

void settleSignIn(const SignInCounters& c, const Admission& admitted, Outcome outcome, int64_t now,
                  const LimiterPolicy& p) {
  if (admitted.known) {
    // Frees the name, leaving its lock on strangers as it was: the owner
    // signing in tells nothing about the guesses made elsewhere.
    c.name.busyUntil = 0;
    if (outcome == Outcome::succeeded) {
      c.place.count = c.place.locks = c.place.lockedUntil = 0;
      rememberPlace(c.place, now, p);
    } else if (outcome == Outcome::failed) {
      countFailure(c.place, p.failuresPerLock, now, p);
    }
    return;
  }
  settle(c.name, outcome, now, p);
  // A success leaves the source's failures counted: else one account of
  // the attacker's own, signed in between guesses, would wipe them.
  if (outcome == Outcome::succeeded)
    rememberPlace(c.place, now, p);
  else if (outcome == Outcome::failed)
    countFailure(c.source, p.sourceFailuresPerLock, now, p);
}

void rememberPlace(Counter& place, int64_t now, const LimiterPolicy& p) {
  place.knownUntil = now + p.knownSec;
  place.last = now;
}

Admission admitRegistration(Counter& source, Counter& all, int64_t now, const RegistrationPolicy& p) {
  if (int64_t wait = std::max(bucketWait(source, now, p.perSource), bucketWait(all, now, p.overall)))
    return Admission{Admission::throttled, wait, false};
  bucketTake(source, now, p.perSource);
  bucketTake(all, now, p.overall);
  return Admission{};
}

namespace {

std::vector<std::string> signInKeys(const std::string& name, const std::string& source) {
  return {nameKey(name), placeKey(name, source), sourceKey(source), kAllSignIns};
}

SignInCounters countersOf(std::vector<Counter>& c) { return SignInCounters{c[0], c[1], c[2], c[3]}; }

}  // namespace

Result<Admission> SignInLimiter::begin(const std::string& name, const std::string& source) {
  Admission a;
  auto st = store_.updateCounters(
      signInKeys(name, source), [&](std::vector<Counter>& c, int64_t now) { a = admitSignIn(countersOf(c), now, p_); });
  if (!st) return st.error();
  return a;
}

Status SignInLimiter::finish(const std::string& name, const std::string& source, const Admission& admitted,
                             Outcome outcome) {
  return store_.updateCounters(signInKeys(name, source), [&](std::vector<Counter>& c, int64_t now) {
    settleSignIn(countersOf(c), admitted, outcome, now, p_);
  });
}

Status SignInLimiter::remember(const std::string& name, const std::string& source) {
  return store_.updateCounters({placeKey(name, source)},
                               [&](std::vector<Counter>& c, int64_t now) { rememberPlace(c[0], now, p_); });
}

Result<Admission> RegistrationLimiter::admit(const std::string& source) {
  Admission a;
  auto st =
      store_.updateCounters({registrationKey(source), kAllRegistrations},
                            [&](std::vector<Counter>& c, int64_t now) { a = admitRegistration(c[0], c[1], now, p_); });
  if (!st) return st.error();
  return a;
}

}  // namespace accountsrv
