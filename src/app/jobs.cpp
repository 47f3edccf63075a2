#include "app/jobs.h"

#include <chrono>
#include <thread>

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

void startBundledJavaJob(App&) {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Unpacking built-in runtimes plugs in here with the Java downloads.
  }).detach();
}

void startTimedJobs(App&) {
  using namespace std::chrono;
  // Notice, then heartbeat and account check: plug in with the account server.
  every(milliseconds(600), seconds(90), [] {});
  // Update check: plugs in with self-update.
  every(seconds(5), minutes(30), [] {});
}
