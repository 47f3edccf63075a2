// Mod browser figures, each against a baseline measured in the same run:
//  - update check of an instance holding 300 mods on a warm hash index, the
//    launcher started afresh each round (nothing in memory): the requests it
//    makes (target: at most 2 per loader) and its time beyond the network,
//    the same requests replayed straight at the stand-in being the network;
//  - the cold index: hashing the 300 files (SHA-512, as identifyFolder does,
//    its one lookup included) against `sha512sum` over the same files;
//    target: at least 0.9x its speed;
//  - search: the route's time over the service's own reply time for the same
//    query, median of 50 distinct queries (so no reply comes from the cache).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/files.h"
#include "base/parallel.h"
#include "base/strings.h"
#include "fakeworld/fakeworld.h"
#include "fakeworld/modrinth.h"
#include "mods/modindex.h"
#include "mods/modrinth.h"
#include "support/launcher.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMods = 300;
// 384 KiB. publish adds 0 to 24 KiB by index, so the 300 old releases come to about 116 MB.
constexpr size_t kModBytes = 384 << 10;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Takes a copy, so the caller's order is kept. The run must not be empty. An even count gives the
// upper of the two middle values: with 50 timings, index 25, the 26th smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Bytes that do not compress and differ per seed.
std::string noise(uint64_t seed, size_t n) {
  std::string out(n, '\0');
  // The state of this xorshift generator must not be zero, or every later step would be zero too;
  // the + 1 covers seed 0.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Eight bytes are taken from each state, lowest first. The second condition cuts the last
    // group short when n is not a multiple of 8.
    for (size_t k = 0; k < 8 && i + k < n; k++) out[i + k] = static_cast<char>(x >> (8 * k));
  }
  return out;
}

// kMods projects with an old and a new release each for 1.20.1 on Fabric.
void publish(fakeworld::Modrinth& m) {
  // The ids built here are a contract with the rest of the bench: updateCheck and coldHashing
  // fetch the old release's bytes back by the id "Bm%03dv1".
  for (int i = 0; i < kMods; i++) {
    std::string pid = strf("Bm%03dPj", i);
    m.addProject(Json{{"id", pid},
                      {"slug", strf("bench-mod-%03d", i)},
                      {"project_type", "mod"},
                      {"title", strf("Bench Mod %03d", i)},
                      {"description", strf("mod number %d for the bench", i)},
                      {"categories", {"utility"}},
                      {"loaders", {"fabric"}},
                      {"game_versions", {"1.20.1"}},
                      {"downloads", 1000 + i},
                      {"followers", i},
                      {"published", "2024-01-01T00:00:00Z"},
                      {"updated", "2024-06-01T00:00:00Z"},
                      {"icon_url", nullptr}},
                 "bench");
    // v = 1 gives 1.1.0 dated February and v = 2 gives 1.2.0 dated March, so a folder of 1.1.0
    // files has one newer release per mod. The seed i * 2 + v differs for every file (1 and 2 for
    // mod 0, 3 and 4 for mod 1), so no two files share their content.
    for (int v = 1; v <= 2; v++) {
      std::string number = strf("1.%d.0", v);
      m.addVersion(
          Json{{"id", strf("Bm%03dv%d", i, v)},
               {"project_id", pid},
               {"name", "Bench " + number},
               {"version_number", number},
               {"version_type", "release"},
               {"loaders", {"fabric"}},
               {"game_versions", {"1.20.1"}},
               {"date_published", strf("2024-0%d-01T00:00:00Z", v + 1)},
               {"files", {{{"filename", strf("bench-mod-%03d-%s.jar", i, number.c_str())}, {"primary", true}}}},
               {"dependencies", Json::array()}},
          noise(i * 2 + v, kModBytes + (i % 7) * 4096));
    }
  }
}

// ms adds up the request times alone, without the work between them.
struct Replay {
  double ms = 0;
  size_t requests = 0;
};
// The API requests of the log sent again straight to the stand-in, one after another.
Replay replay(const fakeworld::World& w, const std::vector<fakeworld::LoggedRequest>& log) {
  // One kept-alive connection serves the whole replay, so connecting is paid at most once as long
  // as the server keeps it open.
  httplib::Client c("127.0.0.1", w.port());
  c.set_keep_alive(true);
  Replay out;
  for (const auto& r : log) {
    // Anything outside the API, such as a file download, is left out of both the time and the
    // count.
    if (!startsWith(r.path, "/v2/")) continue;
    std::string target = r.path + (r.query.empty() ? "" : "?" + r.query);
    auto t = Clock::now();
    auto reply = r.method == "POST" ? c.Post(target.c_str(), r.body, "application/json") : c.Get(target.c_str());
    out.ms += msSince(t);
    out.requests++;
    if (!reply || reply->status != 200) std::printf("replay of %s failed\n", r.path.c_str());
  }
  return out;
}

// Times the full round trip as a client sees it, including the parsing of the reply. A failed
// request is printed but its time is still returned, so a run with such a line has figures that
// cannot be used.
double timedGet(const testsupport::Launcher& l, const std::string& path, Json* body = nullptr) {
  auto t = Clock::now();
  auto [st, j] = l.get(path);
  double ms = msSince(t);
  if (st != 200 || !j.value("ok", false)) std::printf("%s: HTTP %d %s\n", path.c_str(), st, j.dump().c_str());
  // Moved out last, since the check above still reads it.
  if (body) *body = std::move(j);
  return ms;
}

void updateCheck(fakeworld::World& world, fakeworld::Modrinth& m, const fs::path& base) {
  testsupport::LauncherOptions o;
  // Every launcher below is built from these same options. Sharing the base folder is what lets a
  // restarted launcher find the index its predecessor wrote.
  o.base = base;
  o.env["TOVRA_URL_MODRINTH"] = o.env["TOVRA_URL_MODRINTH_CDN"] = world.baseURL();
  auto launcher = std::make_unique<testsupport::Launcher>(o);
  if (!launcher->start()) return (void)std::printf("the launcher did not start\n");
  fs::path game = base / "game";
  // Sent to the first launcher only; the restarted ones depend on the setting having been kept
  // under the base folder.
  launcher->post("/api/settings", Json{{"gameDir", game.string()}});
  fs::create_directories(game / "mods");
  for (int i = 0; i < kMods; i++)
    std::ofstream(game / "mods" / strf("bench-mod-%03d-1.1.0.jar", i), std::ios::binary)
        << m.fileBytes(strf("Bm%03dv1", i));
  const std::string path = "/api/mods/updates?which=mods&mc=1.20.1&loader=fabric";
  Json reply;
  // This first request fills the index and is reported on its own. It stays out of the medians
  // below.
  double cold = timedGet(*launcher, path, &reply);
  std::printf("update check, %d mods, cold index (hashing and one lookup): %.1f ms, %zu updates\n", kMods, cold,
              reply["updates"].size());
  std::vector<double> ours, net;
  size_t requests = 0;
  for (int round = 0; round < 7; round++) {
    // A new process: nothing in memory, the index on disk.
    launcher->stop();
    // The new object is built before the old one is released, so the old launcher has to be
    // stopped first, or two would share one base folder.
    launcher = std::make_unique<testsupport::Launcher>(o);
    if (!launcher->start()) return (void)std::printf("the launcher did not restart\n");
    // Cleared after the start, so that requests made while starting up are not counted as part of
    // the update check.
    world.clearLog();
    ours.push_back(timedGet(*launcher, path, &reply));
    auto log = world.requests();
    Replay r = replay(world, log);
    // The largest count of the rounds is kept, so a single round with extra requests is enough to
    // miss the target.
    requests = std::max(requests, r.requests);
    net.push_back(r.ms);
  }
  // The launcher's own time is the difference of the two medians: a route of 25 ms over a network
  // of 10 ms leaves 15 ms.
  double o50 = median(ours), n50 = median(net);
  std::printf(
      "update check, %d mods, warm index: %zu request(s) to Modrinth for 1 loader (target <= 2); route %.1f ms, "
      "the network (the same requests replayed) %.1f ms, the launcher's own time %.1f ms\n",
      kMods, requests, o50, n50, o50 - n50);
  launcher->stop();
}

// Calls identifyFolder inside this process instead of through a launcher, so no HTTP route is part
// of the time.
void coldHashing(fakeworld::World& world, fakeworld::Modrinth& m, const fs::path& base) {
  App app((base / "data").string());
  Settings s;
  s.GameDir = (base / "game").string();
  app.settings.init((base / "data" / "settings.json").string(), s);
  fs::path mods = base / "game" / "mods";
  fs::create_directories(mods);
  uint64_t total = 0;
  std::string list;
  for (int i = 0; i < kMods; i++) {
    fs::path f = mods / strf("bench-mod-%03d-1.1.0.jar", i);
    std::string bytes = m.fileBytes(strf("Bm%03dv1", i));
    total += bytes.size();
    // The temporary stream closes at the end of the statement, so each file is complete before
    // anything hashes it.
    std::ofstream(f, std::ios::binary) << bytes;
    // Quoted because the list becomes part of a shell command, where a space in the path would
    // split it.
    list += " '" + f.string() + "'";
  }
  ::setenv("TOVRA_URL_MODRINTH", world.baseURL().c_str(), 1);
  reloadServiceURLs();
  std::vector<double> ours, tool;
  for (int round = 0; round < 7; round++) {
    // Both the index on disk and the cache in memory have to go, or the rounds after the first
    // would not be cold.
    fs::remove(modIndexPath(app));
    app.part<ModrinthCache>().clear();
    auto t = Clock::now();
    auto files = identifyFolder(app, "mods");
    ours.push_back(msSince(t));
    if (!files.ok() || files->size() != size_t(kMods)) std::printf("identify failed\n");
    t = Clock::now();
    // Runs over the very same files in the same round. They have been written and read just
    // before, so neither side is meant to measure a cold disk.
    if (std::system(("sha512sum" + list + " >/dev/null").c_str()) != 0) std::printf("sha512sum failed\n");
    tool.push_back(msSince(t));
  }
  // The speed ratio is the tool's time over ours, so more is better: 200 ms for sha512sum against
  // 100 ms here gives 2.00x.
  double o = median(ours), t50 = median(tool), mb = total / 1048576.0;
  std::printf(
      "cold index, %d files, %.0f MB: launcher %.1f ms (%.0f MB/s, %zu threads), sha512sum %.1f ms (%.0f MB/s); "
      "speed ratio %.2fx (target >= 0.90)\n",
      kMods, mb, o, mb / (o / 1000), hardwareThreads(), t50, mb / (t50 / 1000), t50 / o);
}

void search(fakeworld::World& world, const fs::path& base) {
  testsupport::LauncherOptions o;
  o.base = base;
  o.env["TOVRA_URL_MODRINTH"] = o.env["TOVRA_URL_MODRINTH_CDN"] = world.baseURL();
  testsupport::Launcher launcher(o);
  if (!launcher.start()) return (void)std::printf("the launcher did not start\n");
  launcher.post("/api/settings", Json{{"gameDir", (base / "game").string()}});
  std::vector<double> ours, direct;
  httplib::Client c("127.0.0.1", world.port());
  c.set_keep_alive(true);
  // i * 6 runs from 000 to 294, so each query carries the number of a mod that publish created.
  for (int i = 0; i < 50; i++) {
    world.clearLog();
    // A query of its own each time: never a reply from the cache.
    ours.push_back(timedGet(launcher, strf("/api/mods/search?q=bench+mod+%03d&mc=1.20.1&loader=fabric", i * 6)));
    auto log = world.requests();
    // The log was cleared just before the request, so the first match belongs to this query.
    auto sent = std::find_if(log.begin(), log.end(), [](const auto& r) { return r.path == "/v2/search"; });
    if (sent == log.end()) return (void)std::printf("search: no request reached the service\n");
    // Replays the query string exactly as the launcher sent it, so both times are for the same
    // work at the service.
    std::string target = sent->path + "?" + sent->query;
    auto t = Clock::now();
    auto r = c.Get(target.c_str());
    direct.push_back(msSince(t));
    if (!r || r->status != 200) std::printf("search replay failed\n");
  }
  double o50 = median(ours), d50 = median(direct);
  std::printf("search, median of 50: route %.2f ms, the service's own reply %.2f ms, added %.2f ms, ratio %.2fx\n", o50,
              d50, o50 - d50, o50 / d50);
  launcher.stop();
}

}  // namespace

int main() {
  fakeworld::World world;
  if (!world.start()) return std::printf("cannot start the stand-in\n"), 1;
  fakeworld::Modrinth modrinth(world);
  modrinth.addFixtures();
  publish(modrinth);
  fs::path root = testsupport::makeTempDir("bench-modrinth");
  // Separate folders keep the parts apart: the index written by the update check cannot warm the
  // one coldHashing builds.
  for (const char* part : {"update", "hash", "search"}) fs::create_directories(root / part);
  updateCheck(world, modrinth, root / "update");
  coldHashing(world, modrinth, root / "hash");
  search(world, root / "search");
  std::error_code ec;
  // With the error code, a folder that cannot be removed does not end the bench with an exception.
  fs::remove_all(root, ec);
  // The machine's load goes beside the figures, as a busy machine distorts them. fgets keeps the
  // line's own newline, so the format adds none.
  if (std::FILE* up = popen("uptime", "r")) {
    char line[256];
    if (std::fgets(line, sizeof line, up)) std::printf("load:%s", line);
    pclose(up);
  }
  return 0;
}
