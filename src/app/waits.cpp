/*
 * Keeps one process-wide set of wait times behind a mutex. The first call of either public
 * function builds it from the defaults plus environment overrides; later changes to the
 * environment have no effect, and setWaits replaces the whole set.
 */
#include "app/waits.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/os.h"

namespace {

// The environment name of each wait: TOVRA_TEST_<name>_MS.
constexpr struct {
  const char* name;
  long Waits::*field;
} kNames[] = {
    {"CONNECT", &Waits::connectMs},
    {"HEADER", &Waits::headerMs},
    {"FETCH_TOTAL", &Waits::fetchTotalMs},
    {"STALL", &Waits::stallMs},
    {"LIST_TIMEOUT", &Waits::listMs},
    {"RATE_SECOND", &Waits::rateSecondMs},
    {"RATE_WAIT_MAX", &Waits::rateWaitMaxMs},
    {"SERVICE_RETRY", &Waits::serviceRetryMs},
    {"UPDATE_DOCUMENT", &Waits::updateDocumentMs},
    {"UPDATE_DOWNLOAD", &Waits::updateDownloadMs},
    {"ACCOUNT_TIMEOUT", &Waits::accountTimeoutMs},
    {"SIGN_OUT", &Waits::signOutMs},
    {"MS_TIMEOUT", &Waits::msTimeoutMs},
    {"YGGDRASIL_TIMEOUT", &Waits::yggTimeoutMs},
    {"SECOND", &Waits::secondMs},
    {"NOTICE_DELAY", &Waits::noticeDelayMs},
    {"ACCOUNT_TICK", &Waits::tickMs},
};

std::mutex gMu;

// Callers hold gMu while they use the returned reference, and waits() hands out a copy made under
// it.
Waits& current() {
  static Waits w = [] {
    Waits d;
    for (const auto& n : kNames) {
      std::string v = getEnv(("TOVRA_TEST_" + std::string(n.name) + "_MS").c_str());
      // Text that is no number reads as 0, and 0 or less keeps the default, so a wait cannot be
      // switched off this way.
      long ms = v.empty() ? 0 : std::atol(v.c_str());
      if (ms > 0) d.*n.field = ms;
    }
    return d;
  }();
  return w;
}

}  // namespace

Waits waits() {
  std::lock_guard lk(gMu);
  return current();
}

void setWaits(const Waits& w) {
  std::lock_guard lk(gMu);
  current() = w;
}
