// From the launch request to the started game process, for a version with
// 100 libraries and 10 natives jars, against starting the same command line
// directly in the same run (the cost of the bare process start).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/task.h"
#include "base/strings.h"
#include "fakeworld/fakeworld.h"
#include "fakeworld/game.h"
#include "fakeworld/testgame.h"
#include "launch/game.h"
#include "launch/routes.h"
#include "platform/process.h"
#include "versions/install.h"
#include "versions/manifest.h"
#include "wiring/http.h"

namespace fs = std::filesystem;

namespace {

// Installs one synthetic version from a local server, launches it 15 times through the request
// handler, then starts the same command 15 times through ChildProcess alone. The launch rounds
// must come first, because the command line for the second loop is taken from their replies. Each
// game has to end before the next one starts, so rounds do not compete for the machine.
// Installation and waiting for exit are outside both timings, and the medians of the two loops are
// compared at the end.
double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Polls every 20 ms for up to 1,500 turns, so it gives up after about 30 seconds and returns false
// if the game still runs.
bool waitIdle(App& app) {
  for (int i = 0; i < 1500; i++) {
    if (gameState(app)["running"] == false) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

int main() {
  const char* java = "/usr/bin/java";
  // A machine without Java counts as a skip, with exit code 0, and not as a failure.
  if (!fs::exists(java)) {
    std::printf("launch: no Java on this machine, skipped\n");
    return 0;
  }
  fakeworld::World world;
  if (!world.start()) return 1;
  fakeworld::pointGameServicesAt(world);

  fs::path root = fs::temp_directory_path() / ("tovra-bench-launch-" + std::to_string(::getpid()));
  auto jars = fakeworld::buildTestGame((root / "javac").string());
  if (!jars.ok()) {
    std::printf("launch: %s\n", jars.msg().c_str());
    return 1;
  }
  fakeworld::GameOptions empty;
  // With all counts at zero the server offers no generated versions; the only one is the test
  // version added below.
  empty.releases = empty.snapshots = empty.libraries = empty.assets = 0;
  fakeworld::Game game(world, empty);
  const std::string id = "bench-100";
  fakeworld::addTestGameVersion(game, id, jars->client, fakeworld::TestGameOptions{100, 10});

  App app((root / "data").string());
  fs::create_directories(app.DataDir);
  Settings s;
  s.GameDir = (root / "game").string();
  s.JavaPath = java;
  s.MemoryMB = 512;
  app.settings.init(app.settingsFile(), s);
  auto manifest = loadManifest(app, false);
  Task task("install", "安装 " + id);
  // The order of the conditions matters: the manifest is dereferenced only once it is known to be
  // good. Installing here keeps downloads out of the launch times.
  if (!manifest.ok() || !installVersion(app, task, *findVersion(*manifest, id)).ok()) {
    std::printf("launch: installation failed\n");
    return 1;
  }

  const int rounds = 15;
  std::vector<double> launchMs, spawnMs;
  std::string command;
  for (int i = 0; i < rounds; i++) {
    HttpRequest req;
    req.method = "POST";
    req.path = "/api/launch";
    req.body = Json{{"version", id}, {"player", "Bench"}}.dump();
    HttpResponse res;
    auto t0 = std::chrono::steady_clock::now();
    // The handler is called directly, so the figure covers its own work and no HTTP transfer.
    handleLaunch(app, req, res);
    launchMs.push_back(msSince(t0));
    if (res.status != 200) {
      std::printf("launch failed: %s\n", res.body.c_str());
      return 1;
    }
    // Each round overwrites the command, so the direct starts below repeat the last launch.
    command = parseJson(res.body).value()["command"];
    // Waits outside the timed span for this game to end, so the next request does not find it
    // still running.
    if (!waitIdle(app)) return 1;
  }
  // The same command line started directly.
  for (int i = 0; i < rounds; i++) {
    // The command is split at spaces, so the comparison holds only while no argument contains one.
    ProcessSpec plan{java, split(command, ' '), app.instanceDir(), {{"JAVA_TOOL_OPTIONS", ""}}};
    auto t0 = std::chrono::steady_clock::now();
    auto child = ChildProcess::start(plan);
    spawnMs.push_back(msSince(t0));
    if (!child.ok()) return 1;
    // Both output pipes are emptied at the same time. Reading one to its end first could leave the
    // child blocked on the other once that pipe is full, and neither side would go on.
    std::thread drain([&] {
      char buf[65536];
      while ((*child)->read(ChildStream::Out, buf, sizeof buf) > 0) {
      }
    });
    char buf[65536];
    while ((*child)->read(ChildStream::Err, buf, sizeof buf) > 0) {
    }
    // The thread uses child and must finish before child goes out of scope at the end of the
    // round.
    drain.join();
    (*child)->waitEnded();
    (void)(*child)->collect();
  }
  double launch = median(launchMs), spawn = median(spawnMs);
  std::printf(
      "launch (100 libraries, 10 natives jars): request to process start median %.1f ms "
      "(min %.1f, max %.1f; target < 150 ms); bare process start median %.2f ms; ratio %.1fx\n",
      launch, *std::min_element(launchMs.begin(), launchMs.end()), *std::max_element(launchMs.begin(), launchMs.end()),
      spawn, launch / spawn);
  world.stop();
  fs::remove_all(root);
  return 0;
}
