/*
 * Gives every test its own server, folder and App, so nothing carries over between tests. SetUp
 * starts the server before the services are pointed at it, and the App then works on paths below
 * the temporary folder. Tests add game content on demand through game().
 */
#pragma once
// An App over a temporary folder whose outside services all point at a
// fakeworld on 127.0.0.1.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/log.h"
#include "fakeworld/fakeworld.h"
#include "fakeworld/game.h"
#include "support/launcher.h"

class VersionsWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world.start());
    fakeworld::pointGameServicesAt(world);
    resetLogForTests();
    dir = testsupport::makeTempDir("tovra-versions");
    app = std::make_unique<App>((dir / "data").string());
    Settings s;
    s.GameDir = (dir / "game").string();
    std::filesystem::create_directories(s.GameDir);
    std::filesystem::create_directories(app->DataDir);
    app->settings.init(app->settingsFile(), s);
  }
  void TearDown() override {
    world.stop();
    std::filesystem::remove_all(dir);
  }

  // Options count only on the first call; later calls return the same game and ignore them.
  fakeworld::Game& game(fakeworld::GameOptions o = {}) {
    if (!game_) game_ = std::make_unique<fakeworld::Game>(world, o);
    return *game_;
  }
  std::string gamePath(const std::string& rel) const { return (dir / "game" / rel).string(); }
  // A missing file reads as empty text.
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Creates missing folders and replaces old content.
  static void put(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }

  fakeworld::World world;
  std::filesystem::path dir;
  std::unique_ptr<App> app;

 private:
  // Declared last and so destroyed first, before the world it refers to.
  std::unique_ptr<fakeworld::Game> game_;
};
