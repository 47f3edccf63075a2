#pragma once
// An App and a fakeworld playing the account server and the Microsoft chain,
// with the waits of both shortened.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "account/account.h"
#include "app/app.h"
#include "app/log.h"
#include "app/waits.h"
#include "base/clock.h"
#include "base/files.h"
#include "fakeworld/accounts.h"
#include "support/launcher.h"

namespace accounttest {

// Milliseconds of one device-code "second" in these tests.
constexpr long kUnit = 40;

struct WorldFixture : ::testing::Test {
  fakeworld::World world;
  std::unique_ptr<fakeworld::AccountServer> server;
  std::unique_ptr<fakeworld::Microsoft> ms;
  std::string dir;
  App* app = nullptr;

  void SetUp() override {
    ASSERT_TRUE(world.start());
    server = std::make_unique<fakeworld::AccountServer>(world);
    ms = std::make_unique<fakeworld::Microsoft>(world);
    fakeworld::pointAccountServicesAt(world);
    Waits t;
    t.accountTimeoutMs = 1500;
    t.msTimeoutMs = 1500;
    t.secondMs = kUnit;
    setWaits(t);
    dir = testsupport::makeTempDir("tovra-acct-unit").string();
    // Poll threads may outlive a test by a moment: the App stays.
    static std::vector<std::unique_ptr<App>> apps;
    apps.push_back(std::make_unique<App>(dir));
    app = apps.back().get();
    app->loadSettings();
    loadAccount(*app);
    publishLogTarget(dir);
  }
  void TearDown() override {
    server->script().release();
    ms->script().release();
    // Poll threads may still be asking: stop serving before the services
    // the handlers use go away.
    world.stop();
    resetLogForTests();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  AccountInfo account() { return currentAccount(*app); }
  std::string fileText() {
    auto t = readFile(app->accountFile());
    return t.ok() ? *t : "";
  }
  // An offline account that failed attempts must leave as it is, on disk too.
  void keepOffline() { ASSERT_TRUE(offlineLogin(*app, "Keeper").ok()); }
  void expectKeeperIntact(const std::string& ctx) {
    EXPECT_EQ(account().Name, "Keeper") << ctx;
    EXPECT_EQ(account().Mode, AccountMode::Offline) << ctx;
    auto onDisk = readAccountFile(dir, app->accountFile());
    ASSERT_TRUE(onDisk.ok()) << ctx;
    EXPECT_EQ(onDisk->Name, "Keeper") << ctx;
  }
  static bool waitUntil(const std::function<bool()>& pred, int ms = 10000) {
    for (int i = 0; i < ms / 10; i++) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
  }
};

}  // namespace accounttest
