// tovra-account-server: the launcher's account server. Prints its URL on the
// first line of standard output and serves until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "crypto.h"
#include "http.h"
#include "log.h"
#include "options.h"
#include "service.h"
#include "store.h"

int main(int argc, char** argv) {
  using namespace accountsrv;
  auto opts = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!opts) {
    std::fprintf(stderr, "tovra-account-server: %s\n\n%s", opts.msg().c_str(), usageText().c_str());
    return 2;
  }
  if (opts->help) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  // Signals go to one waiting thread, which stops the server cleanly so the
  // database is closed; every thread started later inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (!cryptoInit()) {
    std::fprintf(stderr, "tovra-account-server: libsodium cannot start\n");
    return 1;
  }
  auto store = Store::open(opts->db);
  if (!store) {
    std::fprintf(stderr, "tovra-account-server: %s\n", store.msg().c_str());
    return 1;
  }
  int workers = opts->hashWorkers ? opts->hashWorkers : static_cast<int>(std::thread::hardware_concurrency());
  PasswordHasher hasher(workers);
  if (!hasher.ready()) {
    std::fprintf(stderr, "tovra-account-server: password hashing unavailable (memory)\n");
    return 1;
  }
  AccountService service(*store.value(), hasher,
                         ServiceConfig{opts->name, opts->notice, opts->noticeVersion, opts->tokenLifetimeSec});
  HttpFrontend http(service, opts->threads);
  auto port = http.bind(opts->host, opts->port);
  if (!port) {
    std::fprintf(stderr, "tovra-account-server: %s\n", port.msg().c_str());
    return 1;
  }
  std::printf("%s\n", listenURL(opts->host, port.value()).c_str());
  std::fflush(stdout);
  logLine("serving " + opts->db + " on " + listenURL(opts->host, port.value()));

  std::atomic<bool> finished{false};
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    if (finished) return;
    logLine("stopping on signal " + std::to_string(sig));
    // A signal that comes before the server listens would be lost on a
    // single stop(): ask until serving has ended.
    while (!finished) {
      http.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  bool ok = http.run();
  finished = true;
  // Wakes the waiter if serving ended without a signal.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return ok ? 0 : 1;
}
