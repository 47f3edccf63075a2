/*
 * Decides per name whether a sign-in may run now. begin() marks the name's entry as in flight;
 * finish() clears the mark, then erases the entry on success or counts a failure, which may set a
 * lock. The private helpers expect mu_ to be held already.
 */
#include "limiter.h"

#include <algorithm>

namespace accountsrv {

namespace {
// Beyond this many names the forgotten ones are swept on the next failure.
constexpr size_t kSweepAbove = 10000;
}  // namespace

bool SignInLimiter::forgotten(const Entry& e, int64_t now) const {
  // An entry in flight is kept however old, or finish() would not find it and its failure would go
  // uncounted.
  return !e.inFlight && now >= std::max(e.last, e.lockedUntil) + p_.forgetSec;
}

Admission SignInLimiter::begin(const std::string& key, int64_t now) {
  std::lock_guard lock(mu_);
  // Sweeping comes before the lookup, since a newly made entry has zero times and could be swept
  // itself.
  if (entries_.size() > kSweepAbove) prune(now);
  Entry& e = entries_[key];
  if (e.lockedUntil > now) return Admission{Admission::locked, e.lockedUntil - now};
  if (e.inFlight) return Admission{Admission::busy, 0};
  e.inFlight = true;
  return Admission{};
}

void SignInLimiter::finish(const std::string& key, Outcome outcome, int64_t now) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  it->second.inFlight = false;
  if (outcome == Outcome::succeeded)
    entries_.erase(it);
  else if (outcome == Outcome::failed)
    failure(it->second, now);
}

int64_t SignInLimiter::lockedFor(const std::string& key, int64_t now) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.lockedUntil <= now) return 0;
  return it->second.lockedUntil - now;
}

void SignInLimiter::failure(Entry& e, int64_t now) {
  // This works only because finish() has already cleared inFlight.
  if (forgotten(e, now)) e = Entry{};
  e.last = now;
  if (++e.failures < p_.failuresPerLock) return;
  int64_t len = p_.firstLockSec;
  // With the defaults, the first lock is 60 s, the fourth 480 s, and the seventh reaches 3840 and
  // is cut to 3600.
  for (int i = 0; i < e.locks && len < p_.maxLockSec; i++) len *= 2;
  e.lockedUntil = now + std::min(len, p_.maxLockSec);
  e.locks++;
  e.failures = 0;
}

void SignInLimiter::prune(int64_t now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (forgotten(it->second, now))
      it = entries_.erase(it);
    else
      ++it;
  }
}

}  // namespace accountsrv
