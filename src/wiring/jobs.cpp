/*
 * Runs the app's background work on detached threads that nothing joins or stops; they hold app by
 * reference, so it must outlive them.
 */
#include "wiring/jobs.h"

#include <chrono>
#include <thread>

#include "account/accountserver.h"
#include "app/waits.h"
#include "update/check.h"

namespace {

// The period counts from the end of work, so runs never overlap and a slow one delays the next.
void every(std::chrono::milliseconds first, std::chrono::milliseconds period, std::function<void()> work) {
  std::thread([=] {
    std::this_thread::sleep_for(first);
    for (;;) {
      work();
      std::this_thread::sleep_for(period);
    }
  }).detach();
}

}  // namespace

void startBundledJavaJob(App& app, std::function<void(App&)> unpack) {
  // Calling an empty function in the thread would throw and end the process.
  if (!unpack) return;
  std::thread([&app, unpack = std::move(unpack)] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    unpack(app);
  }).detach();
}

void startTimedJobs(App& app) {
  using namespace std::chrono;
  // The notice once, then heartbeat and account check on every tick.
  Waits t = waits();
  std::thread([&app, t] {
    std::this_thread::sleep_for(milliseconds(t.noticeDelayMs));
    noticeJobFirstRun(app);
    for (;;) {
      std::this_thread::sleep_for(milliseconds(t.tickMs));
      noticeJobTick(app);
    }
  }).detach();
  every(seconds(5), minutes(30), [&app] { checkUpdate(app); });
}
