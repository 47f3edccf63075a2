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

class SignInLimiter {
 public:
  explicit SignInLimiter(LimiterPolicy p = {}) : p_(p) {}
  // Seconds the key stays locked at `now` (0: free to try).
  int64_t lockedFor(const std::string& key, int64_t now);
  void failure(const std::string& key, int64_t now);
  void success(const std::string& key);

 private:
  struct Entry {
    int failures = 0;
    int locks = 0;
    int64_t lockedUntil = 0;
    int64_t last = 0;  // last failure
  };
  bool forgotten(const Entry& e, int64_t now) const;
  void prune(int64_t now);

  LimiterPolicy p_;
  std::mutex mu_;  // guards entries_
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace accountsrv
