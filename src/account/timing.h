#pragma once
// How long the account code waits. The protocols fix these values; tests
// shorten them with TOVRA_TEST_* environment values (read once at first use)
// or setAccountTiming, instead of sleeping for real minutes.
struct AccountTiming {
  long accountTimeoutMs = 12000;  // one exchange with the account server
  long msTimeoutMs = 20000;       // one exchange with a Microsoft service
  long secondMs = 1000;           // a second of the device-code protocol (interval, slow_down, expiry)
  long noticeDelayMs = 600;       // the first notice after start
  long tickMs = 90000;            // heartbeat and account check
};

AccountTiming accountTiming();
void setAccountTiming(const AccountTiming& t);
