// Mods figures, each against a baseline measured in the same run:
//  - modpack import of a 300-file pack from a loopback file server (SHA-1
//    verified) against `curl --parallel` fetching the same files; target 1.3x;
//  - dependency analysis of 300 jars of a few MB each, metadata last;
//    target: median under 300 ms, baseline reading each jar whole;
//  - listing a mods folder of 2,000 files; target: median under 30 ms,
//    baseline a bare directory walk.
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
#include "app/task.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/strings.h"
#include "fakeworld/fakeworld.h"
#include "fakeworld/game.h"
#include "fakeworld/mods.h"
#include "mods/modgraph.h"
#include "mods/modpack.h"
#include "mods/resources.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Owns a scratch folder with an App set up in it. Both last as long as the object, so the block a
// Bench is declared in decides when its files vanish. The name holds the tag and the process id;
// two alive at once need different tags.
struct Bench {
  fs::path root;
  std::unique_ptr<App> app;
  explicit Bench(const std::string& tag) {
    root = fs::temp_directory_path() / ("tovra-bench-" + tag + "-" + std::to_string(::getpid()));
    fs::create_directories(root);
    app = std::make_unique<App>((root / "data").string());
    Settings s;
    s.GameDir = (root / "game").string();
    app->settings.init((root / "data" / "settings.json").string(), s);
  }
  ~Bench() {
    // A destructor must not throw, so a failed removal is ignored.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void modpackImport() {
  fakeworld::World world;
  if (!world.start()) return (void)std::printf("modpack: cannot start the file server\n");
  // The pack names loopback addresses: trusted, as a mirror on the network would be.
  ::setenv("TOVRA_TRUSTED_ORIGINS", world.baseURL().c_str(), 1);
  fakeworld::ModHosts hosts(world);
  const int files = 300;
  Json index{{"formatVersion", 1}, {"files", Json::array()}};
  std::vector<std::string> urls;
  for (int i = 0; i < files; i++) {
    // The sizes asked for run from 96 to 288 KiB in steps of 32: file 0 gets 96, file 8 gets 128.
    std::string bytes = fakeworld::modJar("m" + std::to_string(i), (96 << 10) + (i % 7) * (32 << 10));
    std::string url = hosts.addModrinthFile(strf("m%d.jar", i), bytes);
    urls.push_back(url);
    // The sha1 is taken from the bytes being served, so the import can check each download against
    // it.
    index["files"].push_back(
        Json{{"path", strf("mods/m%d.jar", i)}, {"hashes", {{"sha1", sha1Hex(bytes)}}}, {"downloads", {url}}});
  }
  std::string pack = fakeworld::Game::makeJar({{"modrinth.index.json", index.dump()}});
  std::vector<double> ours, curl;
  // Each side gets a fresh folder in a block of its own. Creating and deleting it happens outside
  // the timed part, and nothing fetched in one round is left for the next.
  for (int round = 0; round < 5; round++) {
    {
      Bench b("curl");
      std::ofstream cfg(b.root / "curl.cfg");
      for (int i = 0; i < files; i++)
        cfg << "url = \"" << urls[i] << "\"\noutput = \"" << (b.root / strf("m%d.jar", i)).string() << "\"\n";
      // Closed before curl starts; otherwise the end of the list could still sit in the stream's
      // buffer and curl would fetch too few files.
      cfg.close();
      auto t = Clock::now();
      std::string cmd =
          "curl --silent --parallel --parallel-max 16 --config " + (b.root / "curl.cfg").string() + " >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) std::printf("curl failed\n");
      curl.push_back(msSince(t));
    }
    {
      Bench b("import");
      Task task("modpack", "导入整合包");
      auto t = Clock::now();
      Status st = importModpack(*b.app, task, pack);
      ours.push_back(msSince(t));
      if (!st.ok()) std::printf("import failed: %s\n", st.msg().c_str());
    }
  }
  double o = median(ours), c = median(curl);
  std::printf("modpack import, %d files: %.1f ms, curl --parallel %.1f ms, ratio %.2f (target <= 1.30)\n", files, o, c,
              o / c);
}

void modGraph() {
  Bench b("graph");
  fs::path mods = b.root / "game" / "mods";
  fs::create_directories(mods);
  const int jars = 300;
  for (int i = 0; i < jars; i++) {
    // Every mod but the first needs the one before it, so the 300 jars form a single chain of 299
    // links with none missing.
    Json deps{{"minecraft", "*"}, {"fabricloader", ">=0.15"}};
    if (i > 0) deps[strf("m%d", i - 1)] = "*";
    // File names are padded but mod ids are not: m007.jar holds the mod m7. The size asked for is
    // 2 to 4 MiB, in steps of 512 KiB.
    std::ofstream(mods / strf("m%03d.jar", i), std::ios::binary)
        << fakeworld::modJar(strf("m%d", i), (2 << 20) + (i % 5) * (512 << 10), deps);
  }
  std::vector<double> ours, whole;
  for (int round = 0; round < 7; round++) {
    auto t = Clock::now();
    ModReport r = analyzeModGraph(*b.app);
    ours.push_back(msSince(t));
    // Checks that the analysis read all the jars, since skipping some would make it look faster.
    if (r.Mods.size() != size_t(jars)) std::printf("graph: %zu mods read\n", r.Mods.size());
    t = Clock::now();
    size_t total = 0;
    for (const auto& e : fs::directory_iterator(mods)) total += readFile(e.path().string())->size();
    whole.push_back(msSince(t));
    if (total == 0) std::printf("nothing read\n");
  }
  // Not cold in the page-cache sense (that needs privileges); cold for the
  // process: nothing is cached between runs.
  std::printf(
      "mod graph, %d jars of 2-4 MB: median %.1f ms (target < 300), reading every jar whole %.1f ms, ratio %.3f\n",
      jars, median(ours), median(whole), median(ours) / median(whole));
}

void listing() {
  Bench b("list");
  fs::path mods = b.root / "game" / "mods";
  fs::create_directories(mods);
  // Every tenth file, starting with 0, is a disabled one: 200 of them beside 1800 plain jars.
  for (int i = 0; i < 2000; i++) std::ofstream(mods / strf("mod-%04d%s", i, i % 10 ? ".jar" : ".jar.disabled")) << "x";
  std::vector<double> ours, bare;
  for (int round = 0; round < 21; round++) {
    auto t = Clock::now();
    auto list = listResourceFiles(*b.app, "mods");
    ours.push_back(msSince(t));
    t = Clock::now();
    size_t n = 0;
    // Builds each name as a string, so the baseline pays for reading the names as well as for
    // stepping through the folder.
    for (const auto& e : fs::directory_iterator(mods)) n += e.path().filename().string().size() > 0;
    bare.push_back(msSince(t));
    // Disabled files count too, so both sides have to arrive at 2000.
    if (list.size() != 2000 || n != 2000) std::printf("listing: %zu files\n", list.size());
  }
  std::printf("mods listing, 2000 files: median %.2f ms (target < 30), bare directory walk %.2f ms, ratio %.2f\n",
              median(ours), median(bare), median(ours) / median(bare));
}

}  // namespace

// An optional argument, list, graph or modpack, runs that part alone; without one all three run.
// Any other word runs nothing and still exits with 0.
int main(int argc, char** argv) {
  std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "list") listing();
  if (only.empty() || only == "graph") modGraph();
  if (only.empty() || only == "modpack") modpackImport();
}
