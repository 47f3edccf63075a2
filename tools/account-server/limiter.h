#pragma once
// Failed sign-ins per user name: after a run of failures the name is locked
// for a while, and each further lock lasts twice as long. Names that were
// never registered are counted the same way, so a lock tells nothing about
// whether a name exists. The counters live in the store, so every instance
// on one database applies the same lock.
#include <cstdint>
#include <string>

#include "base/result.h"
#include "store.h"

namespace accountsrv {

struct LimiterPolicy {
  int failuresPerLock = 5;
  int64_t firstLockSec = 60;
  int64_t maxLockSec = 3600;
  // A name quiet this long after its last failure or lock starts afresh.
  int64_t forgetSec = 900;
  // How long one attempt holds its name; an instance that dies mid-attempt
  // frees the name after this.
  int64_t attemptSec = 30;
};

// How an attempt ended: a database failure is nobody's fault and counts
// neither way.
enum class Outcome { succeeded, failed, undecided };

// Whether a sign-in attempt may go ahead.
struct Admission {
  enum Kind { go, locked, busy } kind = go;
  int64_t waitSec = 0;  // for locked: seconds left
};

// The rules on one name's counter at `now`. admit() starts an attempt: one
// per name runs at a time, so that a flood of parallel guesses cannot all
// pass before the first failures are counted; every `go` is followed by
// settle().
Admission admit(Counter& c, int64_t now, const LimiterPolicy& p);
void settle(Counter& c, Outcome outcome, int64_t now, const LimiterPolicy& p);
// Seconds the counter stays locked at `now` (0: free to try).
int64_t lockedFor(const Counter& c, int64_t now);

// The rules applied to the store's counters, one transaction per step.
class SignInLimiter {
 public:
  explicit SignInLimiter(Store& store, LimiterPolicy p = {}) : store_(store), p_(p) {}
  Result<Admission> begin(const std::string& name);
  Status finish(const std::string& name, Outcome outcome);
  const LimiterPolicy& policy() const { return p_; }

 private:
  Store& store_;
  LimiterPolicy p_;
};

}  // namespace accountsrv
