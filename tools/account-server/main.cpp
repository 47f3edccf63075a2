// tovra-account-server: the launcher's account server. Prints its URL on the
// first line of standard output and serves until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "crypto.h"
#include "http.h"
#include "log.h"
#include "metrics.h"
#include "options.h"
#include "service.h"
#include "store.h"

namespace {
// After a stop signal, requests under way get this long to finish.
constexpr auto kStopBound = std::chrono::seconds(10);
}  // namespace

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
  StoreOptions storeOptions;
  storeOptions.connections = opts->dbConnections;
  auto store = openStore(opts->database, storeOptions);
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
  Metrics metrics(servedPaths());
  AccountService service(*store.value(), hasher, metrics,
                         ServiceConfig{opts->name, opts->notice, opts->noticeVersion, opts->tokenLifetimeSec,
                                       opts->signIns, opts->registrations});
  HttpFrontend http(service, metrics, opts->threads, opts->metricsAllow, opts->trustedProxies);
  auto port = http.bind(opts->host, opts->port);
  if (!port) {
    std::fprintf(stderr, "tovra-account-server: %s\n", port.msg().c_str());
    return 1;
  }
  std::string url = listenURL(opts->host, port.value());
  std::printf("%s\n", url.c_str());
  std::fflush(stdout);
  logEvent("serving", Json{{"url", url}, {"database", describeLocation(opts->database)}, {"version", kServerVersion}});

  std::atomic<bool> finished{false};
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    if (finished) return;
    // The socket listens since bind(), so one stop() ends the accept loop
    // even if it has not started yet.
    http.stop();
    logEvent("stopping", Json{{"signal", sig}});
    // Requests that outlast the bound are cut, and the exit code says so.
    auto deadline = std::chrono::steady_clock::now() + kStopBound;
    while (!finished) {
      if (std::chrono::steady_clock::now() > deadline) {
        logEvent("stopped with requests unfinished", Json{{"boundSec", kStopBound.count()}});
        std::_Exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  bool ok = http.run();
  finished = true;
  // Wakes the waiter if serving ended without a signal.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  if (ok) logEvent("stopped");
  return ok ? 0 : 1;
}
