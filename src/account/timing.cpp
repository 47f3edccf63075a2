/*
 * Holds the one process-wide set of account waits behind a mutex; accountTiming hands out a copy,
 * so a later setAccountTiming does not change values already taken.
 */
#include "account/timing.h"

#include <cstdlib>
#include <mutex>

#include "platform/os.h"

namespace {

std::mutex gMu;

long envMs(const char* name, long fallback) {
  std::string v = getEnv(name);
  // Text without a leading number reads as 0 and so gives the fallback; "250" gives 250.
  long n = v.empty() ? 0 : std::atol(v.c_str());
  return n > 0 ? n : fallback;
}

// Call with gMu held, since the reference points at the shared value.
AccountTiming& timing() {
  static AccountTiming t = [] {
    AccountTiming d;
    d.accountTimeoutMs = envMs("TOVRA_TEST_ACCOUNT_TIMEOUT_MS", d.accountTimeoutMs);
    d.msTimeoutMs = envMs("TOVRA_TEST_MS_TIMEOUT_MS", d.msTimeoutMs);
    d.secondMs = envMs("TOVRA_TEST_SECOND_MS", d.secondMs);
    d.tickMs = envMs("TOVRA_TEST_ACCOUNT_TICK_MS", d.tickMs);
    return d;
  }();
  return t;
}

}  // namespace

AccountTiming accountTiming() {
  std::lock_guard lk(gMu);
  return timing();
}

void setAccountTiming(const AccountTiming& t) {
  std::lock_guard lk(gMu);
  timing() = t;
}
