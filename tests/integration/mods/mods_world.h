#pragma once
// The launcher started against fakeworld's mod services: meta services,
// Modrinth (with the real replies) and the mod file hosts on one World, the
// loaders' repository on another.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/files.h"
#include "fakeworld/fakeworld.h"
#include "fakeworld/modrinth.h"
#include "fakeworld/mods.h"
#include "support/launcher.h"

namespace modstest {

using testsupport::Launcher;
using testsupport::LauncherOptions;
namespace fs = std::filesystem;

// The path is built from the source folder compiled into the test, not from the working directory.
inline std::string dataFile(const std::string& rel) {
  return readFile(std::string(TOVRA_SOURCE_DIR) + "/tests/data/" + rel).value();
}

class ModsWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world.start());
    ASSERT_TRUE(repo.start());
    loaders = std::make_unique<fakeworld::LoaderMeta>(world, repo);
    hosts = std::make_unique<fakeworld::ModHosts>(world);
    modrinth = std::make_unique<fakeworld::Modrinth>(world);
    modrinth->addFixtures();
    LauncherOptions& lo = options;
    for (const auto& name : fakeworld::gameServiceVariables()) lo.env[name] = world.baseURL();
    for (const char* name : {"TOVRA_URL_FABRIC_META", "TOVRA_URL_QUILT_META", "TOVRA_URL_CURSEFORGE",
                             "TOVRA_URL_MODRINTH", "TOVRA_URL_MODRINTH_CDN"})
      lo.env[name] = world.baseURL();
    // A second of a rate limit's reset, and the back-off after a 5xx, shortened.
    lo.env["TOVRA_TEST_RATE_SECOND_MS"] = "20";
    lo.env["TOVRA_TEST_SERVICE_RETRY_MS"] = "5";
    lo.env["TOVRA_TEST_LIST_TIMEOUT_MS"] = "1500";
    // The profiles name the repository: a loopback address the launcher
    // reaches only when it is trusted.
    lo.env["TOVRA_TRUSTED_ORIGINS"] = repo.baseURL();
    launcher = std::make_unique<Launcher>(lo);
    ASSERT_TRUE(launcher->start()) << launcher->output();
    game = launcher->base() / "game";
    auto [st, body] = launcher->post("/api/settings", Json{{"gameDir", game.string()}});
    ASSERT_EQ(st, 200) << body.dump();
  }
  // kill -9, then a new process on the same data folder.
  void killAndRestart() {
    options.base = launcher->base();
    launcher->stop();
    launcher = std::make_unique<Launcher>(options);
    ASSERT_TRUE(launcher->start()) << launcher->output();
  }
  void TearDown() override {
    fs::path base = launcher ? launcher->base() : fs::path();
    launcher.reset();
    world.stop();
    repo.stop();
    std::error_code ec;
    if (!base.empty()) fs::remove_all(base, ec);
  }

  // A vanilla version the loader can inherit from.
  void installVanilla(const std::string& id) {
    // Only the descriptor is written, without a jar or libraries. The temporary stream is closed
    // at the end of the statement, so the file is complete when the method returns.
    fs::create_directories(game / "versions" / id);
    std::ofstream(game / "versions" / id / (id + ".json"))
        << Json{{"id", id}, {"type", "release"}, {"mainClass", "net.minecraft.client.main.Main"}}.dump();
  }

  Json waitTaskEnd() { return launcher->waitTaskEnd(); }
  LauncherOptions options;
  // The queued errors, taken.
  std::vector<std::string> errors() {
    auto [st, state] = launcher->get("/api/state");
    std::vector<std::string> out;
    if (state["errors"].is_array())
      for (const auto& e : state["errors"]) out.push_back(e.get<std::string>());
    return out;
  }
  // A multipart POST with one file part (field empty: no file part at all).
  std::pair<int, Json> upload(const std::string& path, const std::string& field, const std::string& filename,
                              const std::string& bytes) {
    auto c = launcher->client();
    httplib::MultipartFormDataItems items;
    if (!field.empty())
      items.push_back({field, bytes, filename, "application/octet-stream"});
    else
      items.push_back({"other", "x", "", "text/plain"});
    auto r = c.Post(path.c_str(), items);
    if (!r) return {0, Json()};
    return {r->status, Json::parse(r->body, nullptr, false)};
  }

  fakeworld::World world, repo;
  std::unique_ptr<fakeworld::LoaderMeta> loaders;
  std::unique_ptr<fakeworld::ModHosts> hosts;
  std::unique_ptr<fakeworld::Modrinth> modrinth;
  std::unique_ptr<Launcher> launcher;
  fs::path game;
};

}  // namespace modstest
