#pragma once
// A launcher started against fakeworld's account server and Microsoft chain,
// the replies it gave kept for the search for credentials.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fakeworld/accounts.h"
#include "support/launcher.h"

namespace accountapi {

namespace fs = std::filesystem;
using testsupport::Launcher;
using testsupport::LauncherOptions;
using testsupport::waitUntil;

class FakeworldAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world.start());
    server = std::make_unique<fakeworld::AccountServer>(world);
    ms = std::make_unique<fakeworld::Microsoft>(world);
  }
  void startLauncher(std::map<std::string, std::string> env = {}) {
    LauncherOptions o;
    for (const auto& name : fakeworld::accountServiceVariables()) o.env[name] = world.baseURL();
    for (const auto& name : fakeworld::gameServiceVariables()) o.env[name] = world.baseURL();
    o.env["TOVRA_TEST_SECOND_MS"] = "50";
    for (const auto& [k, v] : env) o.env[k] = v;
    launcher = std::make_unique<Launcher>(o);
    ASSERT_TRUE(launcher->start());
  }
  void TearDown() override {
    if (server) server->script().release();
    if (ms) ms->script().release();
    if (launcher) {
      std::string base = launcher->base().string();
      launcher->stop();
      fs::remove_all(base);
    }
  }
  // Every reply body seen is kept, for the search for credentials.
  std::pair<int, Json> post(const std::string& path, const Json& body = Json::object()) {
    auto c = launcher->client();
    c.set_read_timeout(60, 0);
    auto r = c.Post(path.c_str(), body.dump(), "application/json");
    if (!r) return {0, Json()};
    std::lock_guard lk(repliesMu);
    replies += r->body;
    return {r->status, Json::parse(r->body, nullptr, false)};
  }
  Json call(const std::string& path, const Json& body = Json::object()) { return post(path, body).second; }
  Json msSignIn() {
    Json start = call("/api/account/microsoft/start");
    EXPECT_EQ(start["ok"], true) << start;
    Json state;
    waitUntil([&] {
      state = call("/api/account/microsoft/state");
      return state.value("status", "") != "pending";
    });
    return state;
  }

  fakeworld::World world;
  std::unique_ptr<fakeworld::AccountServer> server;
  std::unique_ptr<fakeworld::Microsoft> ms;
  std::unique_ptr<Launcher> launcher;
  std::mutex repliesMu;
  std::string replies;
};

}  // namespace accountapi
