// The Java list as the state poll reads it: cost per call from the cache
// (list copy and JSON), against a full scan of this machine in the same run.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "java/java.h"

namespace fs = std::filesystem;

int main() {
  fs::path dir = fs::temp_directory_path() / ("tovra-bench-javalist-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  App app(dir.string());
  app.settings.init((dir / "settings.json").string(), Settings{});

  auto t0 = std::chrono::steady_clock::now();
  auto list = scanJava(app);
  double scanSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  // A second thread keeps reading like concurrent state polls.
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    while (!stop) (void)javaListJson(javaList(app)).size();
  });
  const int calls = 200000;
  size_t sink = 0;
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; i++) sink += javaListJson(javaList(app)).size();
  double perCall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / calls;
  stop = true;
  poller.join();

  std::printf("full scan: %.3f s for %zu runtimes\n", scanSec, list.size());
  std::printf("cached javaList + JSON: %.2f us per call (a scan costs %.0fx a cached call) [%zu]\n", perCall * 1e6,
              scanSec / perCall, sink % 2);
  fs::remove_all(dir);
  return 0;
}
