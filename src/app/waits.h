#pragma once
// How long the launcher waits on the world outside it. Services and
// protocols fix these values; tests shorten them through this one knob:
// setWaits in their own process, or TOVRA_TEST_<NAME>_MS environment values
// (the names in waits.cpp) for a launcher they start, read at first use.
struct Waits {
  // Every request.
  long connectMs = 15000;     // TCP + TLS handshake
  long headerMs = 30000;      // request sent -> response headers
  long fetchTotalMs = 45000;  // whole document fetch
  long stallMs = 60000;       // a download receiving nothing this long is dead
  long listMs = 15000;        // one loader list document (a single attempt)
  // A service that limits its clients (Modrinth).
  long rateSecondMs = 1000;    // a second of the wait its rate-limit reset names
  long rateWaitMaxMs = 20000;  // the longest wait for a reset: a longer one fails at once
  long serviceRetryMs = 300;   // the unit of the back-off after a 5xx (1, then 4 units)
  // The self-update.
  long updateDocumentMs = 10000;   // pointer and manifest, each
  long updateDownloadMs = 300000;  // one whole file
  // Accounts.
  long accountTimeoutMs = 12000;  // one exchange with the account server
  long signOutMs = 3000;          // telling it of a sign-out (the sign-out itself waits on nothing)
  long msTimeoutMs = 20000;       // one exchange with a Microsoft service
  long yggTimeoutMs = 15000;      // one exchange with a third-party (Yggdrasil) sign-in server
  long secondMs = 1000;           // a second of the device-code protocol (interval, slow_down, expiry)
  long noticeDelayMs = 600;       // the first notice after start
  long tickMs = 90000;            // heartbeat and account check
};

Waits waits();
void setWaits(const Waits& w);
