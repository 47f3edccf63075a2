#pragma once
// An App in a temporary folder whose Modrinth (API and file host) is an
// in-process fakeworld serving the real replies, with the rate-limit waits
// shortened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/app.h"
#include "app/waits.h"
#include "base/files.h"
#include "fakeworld/fakeworld.h"
#include "fakeworld/modrinth.h"
#include "mods/modrinth.h"
#include "support/launcher.h"

namespace modrinthtest {

namespace fs = std::filesystem;

inline std::string dataFile(const std::string& rel) {
  return readFile(std::string(TOVRA_SOURCE_DIR) + "/tests/data/" + rel).value();
}

class ModrinthWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world.start());
    modrinth = std::make_unique<fakeworld::Modrinth>(world);
    modrinth->addFixtures();
    ::setenv("TOVRA_URL_MODRINTH", world.baseURL().c_str(), 1);
    ::setenv("TOVRA_URL_MODRINTH_CDN", world.baseURL().c_str(), 1);
    reloadServiceURLs();
    saved = waits();
    Waits w = saved;
    w.rateSecondMs = 20;
    w.rateWaitMaxMs = 2000;
    w.serviceRetryMs = 5;
    setWaits(w);
    root = testsupport::makeTempDir("modrinth");
    fs::create_directories(root / "data");
    app = std::make_unique<App>((root / "data").string());
    Settings s;
    s.GameDir = (root / "game").string();
    app->settings.init((root / "data" / "settings.json").string(), s);
  }
  void TearDown() override {
    setWaits(saved);
    world.stop();
    ::unsetenv("TOVRA_URL_MODRINTH");
    ::unsetenv("TOVRA_URL_MODRINTH_CDN");
    reloadServiceURLs();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path folder(const std::string& which = "mods") const { return root / "game" / which; }
  // Writes a file into the instance's folder.
  void put(const std::string& name, const std::string& bytes, const std::string& which = "mods") {
    fs::create_directories(folder(which));
    std::ofstream(folder(which) / name, std::ios::binary) << bytes;
  }
  // Requests to Modrinth's API (not its file host).
  size_t apiRequests() const {
    size_t n = 0;
    for (const auto& r : world.requests()) n += r.path.rfind("/v2/", 0) == 0;
    return n;
  }
  // A version as the fixtures' Modrinth serves it, decoded.
  void useVersion(const std::string& id, const std::string& name = "") {
    put(name.empty() ? modrinth->version(id)["files"][0]["filename"].get<std::string>() : name,
        modrinth->fileBytes(id));
  }

  fakeworld::World world;
  std::unique_ptr<fakeworld::Modrinth> modrinth;
  std::unique_ptr<App> app;
  fs::path root;
  Waits saved;
};

}  // namespace modrinthtest
