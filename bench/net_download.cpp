// Verified parallel downloads from fakeworld against curl's own parallel
// mode fetching the same URLs in the same run. Prints both times, the ratio
// and the TCP connections each side opened.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/digest.h"
#include "fakeworld/fakeworld.h"
#include "fakeworld/game.h"
#include "net/http.h"
#include "net/sources.h"

namespace fs = std::filesystem;

namespace {

struct Item {
  std::string path, sha1;
  int64_t size;
};

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  size_t smallCount = 3220, largeCount = 280;
  bool verify = true, tiny = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--quick") smallCount = 322, largeCount = 28;
    if (a == "--no-verify") verify = false;  // shows what the digest costs
    if (a == "--tiny") tiny = true;          // 1 KB files: shows the cost per file
  }

  fakeworld::World world;
  if (!world.start()) return 1;
  fakeworld::GameOptions none;
  none.releases = none.snapshots = 0;
  fakeworld::Game gen(world, none);
  std::mt19937_64 rng(42);
  std::vector<Item> items;
  int64_t total = 0;
  for (size_t i = 0; i < smallCount + largeCount; i++) {
    size_t size = tiny             ? 1024
                  : i < smallCount ? 1024 + rng() % (49 * 1024)
                                   : (64 << 10) + rng() % ((2 << 20) - (64 << 10));
    std::string bytes = gen.bytesFor("bench" + std::to_string(i), size);
    std::string path = "/objects/" + std::to_string(i % 64) + "/f" + std::to_string(i) + ".bin";
    items.push_back({path, sha1Hex(bytes), static_cast<int64_t>(size)});
    total += static_cast<int64_t>(size);
    world.addFile(path, std::move(bytes));
  }
  std::printf("files: %zu, bytes: %.1f MB\n", items.size(), static_cast<double>(total) / 1e6);

  fs::path root = fs::temp_directory_path() / ("tovra-bench-dl-" + std::to_string(::getpid()));
  fs::create_directories(root);
  std::string listFile = (root / "curl.cfg").string();
  {
    std::ofstream cfg(listFile);
    for (const auto& it : items)
      cfg << "url = \"" << world.baseURL() << it.path << "\"\noutput = \"" << (root / "curl").string() << it.path
          << "\"\n";
  }

  auto runCurl = [&]() {
    fs::remove_all(root / "curl");
    long before = world.connectionsAccepted();
    auto t0 = std::chrono::steady_clock::now();
    std::string cmd =
        "curl -s --no-progress-meter --fail --create-dirs --parallel --parallel-max 16 -K '" + listFile + "'";
    int rc = std::system(cmd.c_str());
    double s = seconds(t0);
    if (rc != 0) std::printf("curl exited with %d\n", WEXITSTATUS(rc));
    return std::pair{s, world.connectionsAccepted() - before};
  };
  auto runOurs = [&]() {
    fs::remove_all(root / "ours");
    long before = world.connectionsAccepted();
    std::atomic<int> failed{0};
    auto t0 = std::chrono::steady_clock::now();
    downloadMany(16, items.size(), [&](size_t i) {
      const Item& it = items[i];
      auto r = httpDownloadTo(world.baseURL() + it.path, (root / "ours").string() + it.path,
                              verify ? Expect{it.sha1, it.size} : Expect{});
      if (!r.ok()) failed++;
    });
    double s = seconds(t0);
    if (failed) std::printf("%d downloads failed\n", failed.load());
    return std::pair{s, world.connectionsAccepted() - before};
  };

  // Alternating rounds; the best of each side counts.
  double bestCurl = 1e9, bestOurs = 1e9;
  long connCurl = 0, connOurs = 0;
  for (int round = 0; round < 3; round++) {
    auto [c, cc] = runCurl();
    auto [o, oc] = runOurs();
    std::printf("round %d: curl %.2f s (%ld connections), downloadMany %.2f s (%ld connections)\n", round + 1, c, cc, o,
                oc);
    if (c < bestCurl) bestCurl = c, connCurl = cc;
    if (o < bestOurs) bestOurs = o, connOurs = oc;
  }
  std::printf("download: downloadMany+verify %.2f s vs curl --parallel-max 16 %.2f s: ratio %.2fx (target <= 1.30)\n",
              bestOurs, bestCurl, bestOurs / bestCurl);
  std::printf("connections opened: downloadMany %ld, curl %ld\n", connOurs, connCurl);
  fs::remove_all(root);
  world.stop();
  return 0;
}
