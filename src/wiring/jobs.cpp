#include "wiring/jobs.h"

#include <chrono>
#include <thread>

#include "update/check.h"

namespace {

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
  if (!unpack) return;
  std::thread([&app, unpack = std::move(unpack)] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    unpack(app);
  }).detach();
}

void startTimedJobs(App& app) {
  using namespace std::chrono;
  // Notice, then heartbeat and account check: plug in with the account server.
  every(milliseconds(600), seconds(90), [] {});
  every(seconds(5), minutes(30), [&app] { checkUpdate(app); });
}
