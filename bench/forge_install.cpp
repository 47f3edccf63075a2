// Forge of the test game installed from fakeworld: the download part against
// curl fetching the same files in the same run, the processor part on its
// own, a repeated install (no processor may run); and the loader lists of
// the four kinds against services that each answer after 200 ms.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "app/log.h"
#include "app/task.h"
#include "base/strings.h"
#include "fakeworld/fakeworld.h"
#include "fakeworld/forge.h"
#include "fakeworld/game.h"
#include "fakeworld/mods.h"
#include "fakeworld/testgame.h"
#include "java/java.h"
#include "loaders/forgeinstall.h"
#include "mods/loaders.h"
#include "versions/install.h"
#include "versions/manifest.h"

namespace fs = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Each caller passes its own root, so data and game folders start empty. Threads is 24, the same
// number as curl's --parallel-max in main, so that both sides of the comparison may use equally
// many transfers.
std::unique_ptr<App> makeApp(const fs::path& root) {
  auto app = std::make_unique<App>((root / "data").string());
  fs::create_directories(app->DataDir);
  Settings s;
  s.GameDir = (root / "game").string();
  s.Threads = 24;
  app->settings.init(app->settingsFile(), s);
  return app;
}

// Seconds from the first stage to the processors, and of the processors.
struct Timing {
  // Seconds. The two parts add up to the whole install time as installOnce measures it.
  double download = 0, processors = 0;
};

// installForge blocks until it is finished, so a second thread reads the task's stage about once a
// millisecond and notes when the processors begin. That moment splits the total into the two
// parts, accurate to a few milliseconds at best.
Timing installOnce(App& app, const std::string& mc) {
  Task task("loader", "安装 forge 加载器 9.0.4");
  auto t0 = std::chrono::steady_clock::now();
  std::atomic<bool> done{false};
  // -1 means the processor stage has not been seen. Only the watcher writes this while it runs,
  // and it is read here only after join, so it needs no atomic.
  double procAt = -1;
  std::thread watch([&] {
    while (!done) {
      // The text has to equal the stage name that the install sets, letter for letter. If the two
      // drift apart, the whole install is counted as download. The procAt < 0 test keeps the first
      // sighting.
      if (procAt < 0 && task.snapshot()["stage"] == "运行安装处理器") procAt = seconds(t0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  Status st = installForge(app, task, "forge", mc, "9.0.4");
  double total = seconds(t0);
  // The total is taken before this, so waiting for the watcher is not timed. Without the flag,
  // join would never return.
  done = true;
  watch.join();
  if (!st.ok()) std::printf("install failed: %s\n", st.msg().c_str());
  // An install that never showed the processor stage, or failed before it, counts as download
  // alone: a total of 2.0 s gives {2.0, 0}.
  if (procAt < 0) procAt = total;
  return {procAt, total - procAt};
}

}  // namespace

int main() {
  const std::string mc = "1.21.1";
  fakeworld::World world;
  if (!world.start()) return 1;
  fakeworld::pointGameServicesAt(world);
  fakeworld::GameOptions o;
  o.releases = 0;
  o.snapshots = 0;
  fakeworld::Game game(world, o);
  fs::path root = fs::temp_directory_path() / ("tovra-bench-forge-" + std::to_string(::getpid()));
  fs::create_directories(root);
  auto jars = fakeworld::buildTestGame((root / "javac").string());
  if (!jars.ok()) {
    std::printf("no JDK: %s\n", jars.msg().c_str());
    return 1;
  }
  fakeworld::addTestGameVersion(game, mc, jars->client);
  fakeworld::ForgeRepo forge(world);
  fakeworld::ForgeInstallerOptions opts("forge", mc, "9.0.4");
  fakeworld::ForgeInstaller inst = fakeworld::buildForgeInstaller(*jars, opts, world.baseURL());
  forge.publish(opts, inst);

  // What the download part fetches: the lists, the installer and its checksum, the profile's files.
  std::vector<std::string> urls = {"/net/minecraftforge/forge/maven-metadata.json",
                                   "/net/minecraftforge/forge/promotions_slim.json"};
  std::string installer = "/net/minecraftforge/forge/" + inst.artifact + "/forge-" + inst.artifact + "-installer.jar";
  urls.push_back(installer);
  urls.push_back(installer + ".sha1");
  for (const auto& [path, bytes] : inst.repoFiles) urls.push_back("/" + path);
  std::string cfg = (root / "curl.cfg").string();
  {
    std::ofstream out(cfg);
    // Outputs are named by index, so two addresses ending in the same file name cannot overwrite
    // each other.
    for (size_t i = 0; i < urls.size(); i++)
      out << "url = \"" << world.baseURL() << urls[i] << "\"\noutput = \""
          << (root / "curl" / std::to_string(i)).string() << "\"\n";
  }
  // The old output is deleted before the clock starts, and --create-dirs makes the folder again.
  // The time includes starting the shell and curl.
  auto runCurl = [&] {
    fs::remove_all(root / "curl");
    auto t0 = std::chrono::steady_clock::now();
    std::string cmd = "curl -s -S --fail --create-dirs --parallel --parallel-max 24 -K '" + cfg + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) std::printf("curl failed\n");
    return seconds(t0);
  };

  // The best times start high so that the first round replaces them; the processor time is simply
  // that of the last round.
  double bestCurl = 1e9, bestDownload = 1e9, processors = 0;
  for (int round = 0; round < 3; round++) {
    fs::path where = root / ("round" + std::to_string(round));
    auto app = makeApp(where);
    javaList(*app);
    auto m = loadManifest(*app, false);
    Task vanilla("install", "安装 " + mc);
    // The game itself is installed before any timing, so installOnce measures the loader's install
    // on top of it.
    if (Status st = installVersion(*app, vanilla, *findVersion(*m, mc)); !st.ok()) {
      std::printf("game install failed: %s\n", st.msg().c_str());
      return 1;
    }
    double c = runCurl();
    Timing t = installOnce(*app, mc);
    std::printf("round %d: curl %.3f s, download part %.3f s, processors %.3f s\n", round + 1, c, t.download,
                t.processors);
    bestCurl = std::min(bestCurl, c);
    bestDownload = std::min(bestDownload, t.download);
    processors = t.processors;
    // In the last round the same App installs once more, over the files the first install left in
    // place.
    if (round == 2) {
      Timing again = installOnce(*app, mc);
      bool none = false;
      // The log is read in order and the last match wins: "运行 0 个" sets the flag, a later "运行 1 个"
      // clears it. A log holding 1 and then 0 therefore ends as true, which is what a repeated
      // install should give.
      for (const auto& l : moduleLogs()) none = contains(l, "运行 0 个") || (none && !contains(l, "运行 1 个"));
      std::printf("install again: %.3f s, processors run: %s\n", again.download + again.processors,
                  none ? "0" : "some (see the log)");
    }
  }
  std::printf("forge install: download part %.3f s vs curl %.3f s: ratio %.2fx (target <= 1.25); processors %.3f s\n",
              bestDownload, bestCurl, bestDownload / bestCurl, processors);

  // The four lists, each service answering after 200 ms.
  auto mods = fakeworld::serveModServices(world);
  mods->addLoaderLists(mc);
  // The variables have to be set before reloadServiceURLs is called.
  for (const char* name : {"TOVRA_URL_FABRIC_META", "TOVRA_URL_QUILT_META"}) ::setenv(name, world.baseURL().c_str(), 1);
  reloadServiceURLs();
  // The delays are added only now, so the installs above ran without them. One after another, four
  // sources would take at least 800 ms, a ratio of 4; staying under 1.3 (260 ms) needs them asked
  // at the same time.
  for (const char* path :
       {"/v2/versions/loader/*", "/v3/versions/loader/*", "/net/minecraftforge/forge/*.json", "/api/maven/versions/*"})
    world.addFault(path, fakeworld::Fault{{}, 200});
  double best = 1e9;
  for (int i = 0; i < 5; i++) {
    auto t0 = std::chrono::steady_clock::now();
    Json r = allLoaderLists(mc);
    double s = seconds(t0);
    if (!r["forge"]["ok"].get<bool>() || !r["fabric"]["ok"].get<bool>())
      std::printf("a list failed: %s\n", r.dump().c_str());
    best = std::min(best, s);
  }
  std::printf("/api/loaders, four kinds, each source 200 ms: %.0f ms, ratio %.2fx of 200 ms (target < 1.3)\n",
              best * 1000, best / 0.2);
  fs::remove_all(root);
  world.stop();
  return 0;
}
