// A whole installation of a large synthetic version from fakeworld against
// curl's parallel mode fetching the same files in the same run; a second
// installation of the same version; the version list served from its cache.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/task.h"
#include "base/strings.h"
#include "fakeworld/fakeworld.h"
#include "fakeworld/game.h"
#include "java/java.h"
#include "versions/catalog.h"
#include "versions/install.h"
#include "versions/manifest.h"

namespace fs = std::filesystem;

namespace {

// Builds a synthetic game version on a local server, lists its files once, and lets curl and
// installVersion fetch them in turn over three rounds. Both sides use 24 parallel transfers and
// start from an empty target, and deletion and preparation stay outside the timed span. The last
// fresh installation is then kept and installed over, with the server's request log showing what
// was fetched again. The version list part is independent of all this: it writes its own cache
// file and times replies made from it. Everything lives under one directory named after the
// process id, removed at the end.
double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Each root gets its own data and game directories, so installations under different roots share
// no files. The 24 threads match curl's --parallel-max 24; change both together or the ratio loses
// its meaning.
std::unique_ptr<App> makeApp(const fs::path& root) {
  auto app = std::make_unique<App>((root / "data").string());
  fs::create_directories(app->DataDir);
  Settings s;
  s.GameDir = (root / "game").string();
  s.Threads = 24;
  app->settings.init(app->settingsFile(), s);
  return app;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  fakeworld::World world;
  if (!world.start()) return 1;
  fakeworld::pointGameServicesAt(world);

  fakeworld::GameOptions o;
  o.releases = 1;
  o.snapshots = 0;
  o.libraries = 60;
  // The shifts bind tighter than the conditional, so this is 100 KiB or 1 MiB per library. In
  // full, the options ask for 60 MiB of libraries, about 308 MiB of assets and a 25 MiB client;
  // --quick asks for roughly 39 MiB altogether.
  o.libraryBytes = quick ? 100 << 10 : 1 << 20;
  o.assets = quick ? 350 : 3500;
  o.assetBytes = 90 << 10;
  o.clientBytes = quick ? 2 << 20 : 25 << 20;
  fakeworld::Game game(world, o);
  const std::string id = game.versionIds().front();
  Json d = game.descriptor(id);

  // The same files for curl: client, every library of this host, every object.
  fs::path root = fs::temp_directory_path() / ("tovra-bench-install-" + std::to_string(::getpid()));
  fs::create_directories(root);
  std::vector<std::pair<std::string, std::string>> files;  // url, relative output
  files.emplace_back(d["downloads"]["client"]["url"], "client.jar");
  {
    auto app = makeApp(root / "probe");
    auto detail = decodeVersionDetail(d);
    for (const auto& lib : detail->Libraries) {
      if (!rulesAllow(lib.Rules)) continue;
      // A library can add two files, its natives jar for this host and its ordinary artifact, so
      // the two conditions are independent and not alternatives.
      if (std::string c = nativesClassifier(lib); !c.empty() && lib.Downloads.Classifiers.count(c))
        files.emplace_back(lib.Downloads.Classifiers.at(c).URL, "libraries/" + lib.Downloads.Classifiers.at(c).Path);
      if (!lib.Downloads.Artifact.URL.empty())
        files.emplace_back(lib.Downloads.Artifact.URL, "libraries/" + lib.Downloads.Artifact.Path);
    }
    files.emplace_back(detail->AssetIndex.URL, "index.json");
    // fileBytes takes a path on the server, so the base URL is cut off the front. This relies on
    // the descriptor's URLs starting with exactly that base.
    auto index = parseAssetIndex(game.fileBytes(detail->AssetIndex.URL.substr(world.baseURL().size())));
    for (const auto& obj : index->objects)
      files.emplace_back(world.baseURL() + "/" + obj.hash.substr(0, 2) + "/" + obj.hash, "objects/" + obj.hash);
  }
  int64_t bytes = 0;
  // Sizes come from the server's own copies, so the total is known before anything is downloaded.
  for (const auto& [url, rel] : files)
    bytes += static_cast<int64_t>(game.fileBytes(url.substr(world.baseURL().size())).size());
  std::printf("version %s: %zu files, %.1f MB\n", id.c_str(), files.size(), static_cast<double>(bytes) / 1e6);

  std::string cfgPath = (root / "curl.cfg").string();
  {
    std::ofstream cfg(cfgPath);
    // curl pairs each output with a url in the order given, so the two lines of a file must stay
    // together.
    for (const auto& [url, rel] : files)
      cfg << "url = \"" << url << "\"\noutput = \"" << (root / "curl" / rel).string() << "\"\n";
  }
  auto runCurl = [&] {
    // Clearing the old files comes before the clock starts; --create-dirs then makes the
    // directories again within the timed run.
    fs::remove_all(root / "curl");
    auto t0 = std::chrono::steady_clock::now();
    std::string cmd = "curl -s -S --no-progress-meter --fail --create-dirs --parallel --parallel-max 24 -K '" +
                      cfgPath + "' 2>/dev/null";
    int rc = std::system(cmd.c_str());
    // std::system returns a wait status, from which the real exit code has to be extracted. A
    // failed round is reported, but its time is still returned and can become the best.
    if (rc != 0) std::printf("curl exited with %d\n", WEXITSTATUS(rc));
    return seconds(t0);
  };
  // With fresh set, the target is emptied first; without it, the files of the previous run stay
  // and only the App is new. The manifest is loaded before the clock starts, so its cost is not
  // part of the result.
  auto runOurs = [&](const fs::path& where, bool fresh) {
    if (fresh) fs::remove_all(where);
    auto app = makeApp(where);
    auto m = loadManifest(*app, false);
    // A running launcher has scanned Java at its first state poll; the
    // installation finds the list ready, as it does here.
    javaList(*app);
    Task task("install", "安装 " + id);
    auto t0 = std::chrono::steady_clock::now();
    // When each stage begins, seen from outside.
    std::atomic<bool> done{false};
    std::string stages;
    // Samples the task every 2 ms, so a shorter stage can be missed and each start time may be a
    // little late. Only this thread touches stages until it is joined, which is why the string is
    // printed after the join.
    std::thread watch([&] {
      std::string last;
      while (!done) {
        std::string stage = task.snapshot()["stage"];
        // The comma keeps both assignments under the one if, so a stage is recorded once when it
        // changes and not on each sample.
        if (stage != last) stages += strf(" %s@%.2f", stage.c_str(), seconds(t0)), last = stage;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    Status st = installVersion(*app, task, *findVersion(*m, id));
    // Taken before the watcher is stopped, since joining it can wait out one more sleep.
    double s = seconds(t0);
    done = true;
    watch.join();
    if (!st.ok()) std::printf("installation failed: %s\n", st.msg().c_str());
    std::printf("  stages (s):%s, done %.2f\n", stages.c_str(), s);
    return s;
  };

  // Alternating rounds; the best of each side counts.
  double bestCurl = 1e9, bestOurs = 1e9;
  for (int round = 0; round < 3; round++) {
    double c = runCurl();
    double ours = runOurs(root / "ours", true);
    std::printf("round %d: curl %.2f s, installVersion %.2f s\n", round + 1, c, ours);
    bestCurl = std::min(bestCurl, c);
    bestOurs = std::min(bestOurs, ours);
  }
  std::printf(
      "install: installVersion (threads 24) %.2f s vs curl --parallel-max 24 %.2f s: ratio %.2fx (target <= 1.25)\n",
      bestOurs, bestCurl, bestOurs / bestCurl);

  // Empties the request log so that the count below covers the second installation alone.
  world.clearLog();
  double again = runOurs(root / "ours", false);
  size_t fileRequests = 0;
  // rfind with position 0 is a prefix test. Requests for the version manifest and for descriptors
  // are left out, so what remains is downloads of the files themselves.
  for (const auto& r : world.requests())
    if (r.path.rfind("/v1/packages/", 0) != 0 && r.path != "/mc/game/version_manifest_v2.json") fileRequests++;
  std::printf("install again: %.3f s, %zu file requests (descriptor only otherwise)\n", again, fileRequests);

  // The version list from its cache with 800 entries.
  {
    auto app = makeApp(root / "list");
    Json list{{"latest", {{"release", "v0"}, {"snapshot", "v0"}}}, {"versions", Json::array()}};
    // Every fifth entry is a snapshot, giving 160 snapshots and 640 releases. Release years run
    // from 2010 to 2023 and repeat, so the list is not in date order.
    for (int i = 0; i < 800; i++)
      list["versions"].push_back(Json{{"id", "v" + std::to_string(i)},
                                      {"type", i % 5 ? "release" : "snapshot"},
                                      {"url", "http://127.0.0.1/v" + std::to_string(i) + ".json"},
                                      {"time", "2020-01-01T00:00:00+00:00"},
                                      {"releaseTime", "20" + std::to_string(10 + i % 14) + "-01-01T00:00:00+00:00"},
                                      {"sha1", std::string(40, 'a')}});
    fs::create_directories(app->cacheDir());
    // The temporary stream closes at the end of the statement, so the cache file is complete
    // before the first reply reads it.
    std::ofstream(app->manifestCachePath()) << list.dump();
    std::vector<double> ms;
    for (int i = 0; i < 200; i++) {
      auto t0 = std::chrono::steady_clock::now();
      auto r = versionsReply(*app, false);
      // Turning the reply into text is timed as well, since a client receives text. A failed reply
      // gives an empty string.
      std::string body = r.ok() ? r->dump() : std::string();
      ms.push_back(seconds(t0) * 1000);
    }
    // With 200 sorted samples, the median is the one at index 100 and p90 the one at index 180.
    std::sort(ms.begin(), ms.end());
    std::printf("/api/versions from cache, 800 versions: median %.2f ms (p90 %.2f ms)\n", ms[ms.size() / 2],
                ms[ms.size() * 9 / 10]);
  }
  fs::remove_all(root);
  world.stop();
  return 0;
}
