#pragma once
// The rate limits on sign-in and registration. The counters live in the
// store, so every instance on one database applies the same limits.
//
// Sign-in: failures lock a user name for a while, and each further lock
// lasts twice as long. Names that were never registered are counted the same
// way, so a lock tells nothing about whether a name exists. The name's lock
// holds off strangers only: a place (the source address, see sourceOf) that
// signed the name in within the last 30 days is known to it and keeps
// trying, under a lock of its own with the same rules. So a stranger's
// guesses cannot lock the owner out of a sign-in from home. Strangers are
// limited besides per source (failures lock the source as they lock a
// name, and sign-ins to names the source is not known for draw on a
// bucket) and all together (one bucket for every stranger's sign-in), so
// one password tried over many names falls on a few only.
//
// Registration: one bucket per source and one for everyone.
#include <cstdint>
#include <string>

#include "base/result.h"
#include "store.h"

namespace accountsrv {

// `perHour` units an hour, as many of them at once if need be; a unit used
// comes back 3600/perHour seconds later. 0: no limit.
struct Bucket {
  int64_t perHour = 0;
};

struct LimiterPolicy {
  int failuresPerLock = 5;
  int64_t firstLockSec = 60;
  int64_t maxLockSec = 3600;
  // A name quiet this long after its last failure or lock starts afresh.
  int64_t forgetSec = 900;
  // How long one attempt holds its name; an instance that dies mid-attempt
  // frees the name after this.
  int64_t attemptSec = 30;
  // How long a place stays known to a name after it signed the name in.
  int64_t knownSec = 30 * 86400;
  // Failures from one source (to names it is not known for) per lock of
  // the source; its locks last as a name's do.
  int sourceFailuresPerLock = 10;
  // Sign-ins to names the source is not known for, per source and overall.
  Bucket sourceSignIns{10};
  Bucket allSignIns{3600};
};

struct RegistrationPolicy {
  Bucket perSource{5};
  Bucket overall{300};
};

// How an attempt ended: a database failure is nobody's fault and counts
// neither way.
enum class Outcome { succeeded, failed, undecided };

// Whether an attempt may go ahead.
struct Admission {
  // locked: too many failures; throttled: a bucket is spent.
  enum Kind { go, locked, busy, throttled } kind = go;
  int64_t waitSec = 0;  // for locked and throttled: seconds left
  bool known = false;   // a sign-in from a place known to the name
};

// The rules on one name's counter at `now`. admit() starts an attempt: one
// per name runs at a time, so that a flood of parallel guesses cannot all
// pass before the first failures are counted; every `go` is followed by
// settle().
Admission admit(Counter& c, int64_t now, const LimiterPolicy& p);
void settle(Counter& c, Outcome outcome, int64_t now, const LimiterPolicy& p);
// Seconds the counter stays locked at `now` (0: free to try).
int64_t lockedFor(const Counter& c, int64_t now);

// Seconds until the bucket holds a unit again (0: it holds one now).
int64_t bucketWait(const Counter& c, int64_t now, const Bucket& b);
// Uses a unit; only after bucketWait() said 0.
void bucketTake(Counter& c, int64_t now, const Bucket& b);

// The counters one sign-in reads: the name's, the place's (this name from
// this source), the source's and everyone's.
struct SignInCounters {
  Counter& name;
  Counter& place;
  Counter& source;
  Counter& all;
};
bool knownPlace(const Counter& place, int64_t now);
// Refusals are decided before anything is used up: a refused attempt costs
// no unit of any bucket. Every `go` is followed by settleSignIn() with it.
Admission admitSignIn(const SignInCounters& c, int64_t now, const LimiterPolicy& p);
void settleSignIn(const SignInCounters& c, const Admission& admitted, Outcome outcome, int64_t now,
                  const LimiterPolicy& p);
// The place signed the name in (or registered it): known for knownSec.
void rememberPlace(Counter& place, int64_t now, const LimiterPolicy& p);

// Registration: both buckets must hold a unit, and then each gives one.
Admission admitRegistration(Counter& source, Counter& all, int64_t now, const RegistrationPolicy& p);

// The rules applied to the store's counters, one transaction per step.
// `name` is the lower-case user name, `source` what sourceOf() made of the
// client's address.
class SignInLimiter {
 public:
  explicit SignInLimiter(Store& store, LimiterPolicy p = {}) : store_(store), p_(p) {}
  Result<Admission> begin(const std::string& name, const std::string& source);
  Status finish(const std::string& name, const std::string& source, const Admission& admitted, Outcome outcome);
  // A registration from source: its place is known to the new name.
  Status remember(const std::string& name, const std::string& source);
  const LimiterPolicy& policy() const { return p_; }

 private:
  Store& store_;
  LimiterPolicy p_;
};

class RegistrationLimiter {
 public:
  explicit RegistrationLimiter(Store& store, RegistrationPolicy p = {}) : store_(store), p_(p) {}
  Result<Admission> admit(const std::string& source);

 private:
  Store& store_;
  RegistrationPolicy p_;
};

}  // namespace accountsrv
