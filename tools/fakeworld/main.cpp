// The fakeworld executable: prints its base URL on the first line of stdout
// and serves until killed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/files.h"
#include "fakeworld/accounts.h"
#include "fakeworld/adoptium.h"
#include "fakeworld/control.h"
#include "fakeworld/demo.h"
#include "fakeworld/fakeworld.h"
#include "fakeworld/forge.h"
#include "fakeworld/game.h"
#include "fakeworld/modrinth.h"
#include "fakeworld/mods.h"
#include "fakeworld/testgame.h"
#include "fakeworld/update.h"
#include "fakeworld/yggdrasil.h"
#include "platform/os.h"

namespace fs = std::filesystem;

namespace {
void usage() {
  std::fprintf(stderr,
               "usage: fakeworld [--port N] [--releases N] [--snapshots N] [--libraries N] [--assets N]\n"
               "                 [--library-kb N] [--asset-kb N] [--client-kb N] [--seed N] [--folder PREFIX=DIR]...\n"
               "                 [--test-game ID]... [--loaders MC]... [--forge MC]... [--demo]\n");
}
}  // namespace

int main(int argc, char** argv) {
  fakeworld::GameOptions o;
  int port = 0;
  std::vector<std::pair<std::string, std::string>> folders;
  std::vector<std::string> testGames, loaderVersions, forgeVersions;
  bool demo = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    auto num = [&]() { return std::atoll(next().c_str()); };
    if (a == "--port")
      port = static_cast<int>(num());
    else if (a == "--releases")
      o.releases = static_cast<int>(num());
    else if (a == "--snapshots")
      o.snapshots = static_cast<int>(num());
    else if (a == "--libraries")
      o.libraries = static_cast<int>(num());
    else if (a == "--assets")
      o.assets = static_cast<int>(num());
    else if (a == "--library-kb")
      o.libraryBytes = static_cast<size_t>(num()) << 10;
    else if (a == "--asset-kb")
      o.assetBytes = static_cast<size_t>(num()) << 10;
    else if (a == "--client-kb")
      o.clientBytes = static_cast<size_t>(num()) << 10;
    else if (a == "--seed")
      o.seed = static_cast<uint64_t>(num());
    else if (a == "--test-game")
      testGames.push_back(next());
    else if (a == "--loaders")
      loaderVersions.push_back(next());
    else if (a == "--forge")
      forgeVersions.push_back(next());
    else if (a == "--demo")
      demo = true;
    else if (a == "--folder") {
      std::string v = next();
      auto eq = v.find('=');
      if (eq == std::string::npos) {
        usage();
        return 2;
      }
      folders.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else {
      usage();
      return 2;
    }
  }
  fakeworld::World world;
  if (!world.start(port)) {
    std::fprintf(stderr, "fakeworld: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  // The demo offers only what really plays: its own versions and the machine's JDK.
  if (demo) o.releases = o.snapshots = 0;
  fakeworld::AdoptiumOptions ao;
  if (demo) ao.majors.clear();
  fakeworld::Game game(world, o);
  fakeworld::Adoptium adoptium(world, ao);
  fakeworld::AccountServer accounts(world);
  fakeworld::Microsoft microsoft(world);
  fakeworld::UpdateServer update(world);
  // A skin site with two players: one profile for alex, two for bea.
  fakeworld::YggdrasilServer skins(world);
  skins.addUser("alex@example.org", "alex-pass-1", {{"0b1c2d3e4f5061728394a5b6c7d8e9f0", "AlexSkin"}});
  skins.addUser("bea@example.org", "bea-pass-1",
                {{"1a2b3c4d5e6f708192a3b4c5d6e7f801", "BeaOne"}, {"2b3c4d5e6f708192a3b4c5d6e7f80912", "BeaTwo"}});
  world.handle("/_control/yggdrasil/tokens", [&skins](const fakeworld::Request&, fakeworld::Response& res) {
    res.setJson(Json(skins.issuedTokens()));
  });
  fakeworld::serveControls(world, microsoft, update);
  auto mods = fakeworld::serveModServices(world);
  if (!mods) {
    std::fprintf(stderr, "fakeworld: the loaders' repository cannot listen\n");
    return 1;
  }
  // The launcher reaches loopback addresses named by outside content (the
  // loader profiles name the repository) only when they are trusted.
  world.handle("/_control/trusted-origins",
               [&mods](const fakeworld::Request&, fakeworld::Response& res) { res.setText(mods->repo.baseURL()); });
  // Modrinth's API and its file host, with the real replies of the fixtures.
  fakeworld::Modrinth modrinth(world);
  modrinth.addFixtures();
  for (const auto& [prefix, dir] : folders) world.serveFolder(prefix, dir);
  fakeworld::ForgeRepo forge(world);
  std::string loaderJar;
  std::optional<fakeworld::TestGameJars> testJars;
  if (!testGames.empty() || !forgeVersions.empty() || demo) {
    // A real game needs the machine's JDK; the jars are kept in memory, so the
    // scratch folder goes once they are built.
    std::error_code ec;
    fs::path scratch = fs::temp_directory_path(ec) / ("fakeworld-testgame-" + std::to_string(nowMs()));
    auto jars = fakeworld::buildTestGame(scratch.string());
    fs::remove_all(scratch, ec);
    if (!jars.ok()) {
      std::fprintf(stderr, "fakeworld: test game: %s\n", jars.msg().c_str());
      return 1;
    }
    for (const auto& id : testGames) fakeworld::addTestGameVersion(game, id, jars.value().client);
    loaderJar = jars.value().loader;
    testJars = jars.value();
  }
  // The agent is the test game's stand-in, built by the same compiler run.
  std::optional<fakeworld::AuthlibArtifacts> agent;
  if (testJars) agent.emplace(world, testJars->agent);
  // Every installer generation of Forge (and NeoForge, where the game version has a NeoForge line).
  for (const auto& mc : forgeVersions) forge.publishAll(*testJars, mc);
  // The loaders of a test game's version start it for real.
  for (const auto& mc : loaderVersions)
    mods->addLoaderLists(mc, std::count(testGames.begin(), testGames.end(), mc) ? loaderJar : "");
  if (demo) {
    auto sum = fakeworld::setupDemo(game, adoptium, joinPath(exeDir(), "demogame"));
    if (!sum.ok()) {
      std::fprintf(stderr, "fakeworld: demo: %s\n", sum.msg().c_str());
      return 1;
    }
    std::fprintf(stderr, "fakeworld: demo: Java %d from %s (%zu MB archive)\n", sum->major, sum->javaHome.c_str(),
                 sum->archiveBytes >> 20);
    // Forge for each demo version, its bootstrap starting the demo game.
    for (const auto& id : fakeworld::demoVersionIds()) forge.publishPlayable(*testJars, id, "DemoGame");
    // A few mods to find and install for them.
    modrinth.addDemoVersions(fakeworld::demoVersionIds());
  }
  std::printf("%s\n", world.baseURL().c_str());
  std::fflush(stdout);
  parkForever();
}
