#pragma once
// Failed sign-ins per user name: after a run of failures the name is locked
// for a while, and each further lock lasts twice as long. Names that were
// never registered are counted the same way, so a lock tells nothing about
// whether a name exists.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace accountsrv {

struct LimiterPolicy {
  int failuresPerLock = 5;
  int64_t firstLockSec = 60;
  int64_t maxLockSec = 3600;
  // A name quiet this long after its last failure or lock starts afresh.
  int64_t forgetSec = 900;
};

// How an attempt ended: a database failure is nobody's fault and counts
// neither way.
enum class Outcome { succeeded, failed, undecided };

// Whether a sign-in attempt may go ahead.
struct Admission {
  enum Kind { go, locked, busy } kind = go;
  int64_t waitSec = 0;  // for locked: seconds left
};

class SignInLimiter {
 public:
  explicit SignInLimiter(LimiterPolicy p = {}) : p_(p) {}
  // Starts an attempt for the key. One attempt per name runs at a time, so
  // that a flood of parallel guesses cannot all pass before the first
  // failures are counted; every `go` must be followed by finish().
  Admission begin(const std::string& key, int64_t now);
  void finish(const std::string& key, Outcome outcome, int64_t now);
  // Seconds the key stays locked at `now` (0: free to try).
  int64_t lockedFor(const std::string& key, int64_t now);

 private:
  struct Entry {
    int failures = 0;
    int locks = 0;
    int64_t lockedUntil = 0;
    int64_t last = 0;  // last failure
    bool inFlight = false;
  };
  void failure(Entry& e, int64_t now);
  bool forgotten(const Entry& e, int64_t now) const;
  void prune(int64_t now);

  LimiterPolicy p_;
  std::mutex mu_;  // guards entries_
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace accountsrv
