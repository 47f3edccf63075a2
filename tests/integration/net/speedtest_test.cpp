/*
 * Tests the launcher's comparison of download sources with one source dead and one alive. The
 * fixture gives it an official address where nothing listens and a fakeworld mirror that serves
 * game metadata. One test only measures and expects the configured source to stay; the others ask
 * for the automatic choice, once with the mirror answering and once with both sources failing.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "fakeworld/fakeworld.h"
#include "fakeworld/game.h"
#include "support/launcher.h"

namespace {

// The official metadata server is down, the mirror answers.
class SpeedTestRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mirror.start());
    game = std::make_unique<fakeworld::Game>(mirror);
    // Starting and stopping a world yields a well-formed local address whose port nobody serves
    // any more.
    fakeworld::World gone;
    ASSERT_TRUE(gone.start());
    deadBase = gone.baseURL();
    gone.stop();
    testsupport::LauncherOptions o;
    o.env = {{"TOVRA_URL_META", deadBase}, {"TOVRA_URL_BMCLAPI", mirror.baseURL()}};
    launcher = std::make_unique<testsupport::Launcher>(o);
    ASSERT_TRUE(launcher->start()) << launcher->output();
  }

  fakeworld::World mirror;
  std::unique_ptr<fakeworld::Game> game;
  std::string deadBase;
  std::unique_ptr<testsupport::Launcher> launcher;
};

TEST_F(SpeedTestRoutes, TimingLeavesTheSourceAlone) {
  auto [status, body] = launcher->get("/api/speedtest");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["current"], "official");
  ASSERT_EQ(body["results"].size(), 2u);
  EXPECT_EQ(body["results"][0]["id"], "bmclapi");
  EXPECT_EQ(body["results"][0]["name"], "BMCLAPI 镜像（国内加速）");
  EXPECT_EQ(body["results"][0]["ok"], true);
  EXPECT_GT(body["results"][0]["speed"].get<double>(), 0);
  EXPECT_EQ(body["results"][1]["id"], "official");
  EXPECT_EQ(body["results"][1]["ok"], false);
  // A source that failed reports zero milliseconds, so ok must be read before ms.
  EXPECT_EQ(body["results"][1]["ms"], 0);
  // Timing costs the mirror a single request for the version manifest.
  EXPECT_EQ(mirror.countRequests("/mc/game/version_manifest_v2.json"), 1u);
  EXPECT_EQ(launcher->get("/api/settings").second["settings"]["mirror"], "official");
}

TEST_F(SpeedTestRoutes, AutomaticChoiceTakesTheReachableMirrorAndSavesIt) {
  auto [status, body] = launcher->post("/api/speedtest/auto");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["current"], "bmclapi");
  EXPECT_EQ(body["results"].size(), 2u);
  // Reading the file shows that the choice reached the disk, which the reply alone would not.
  auto saved = readFile((launcher->dataDir() / "settings.json").string());
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(Json::parse(*saved)["mirror"], "bmclapi");
}

TEST_F(SpeedTestRoutes, NothingReachableKeepsTheSource) {
  // Now the mirror refuses as well, so there is no winner and the current source has to stay.
  mirror.addFault("/mc/game/version_manifest_v2.json", fakeworld::Fault{.statuses = {503}});
  auto [status, body] = launcher->post("/api/speedtest/auto");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(body["current"], "official");
  for (const auto& r : body["results"]) EXPECT_EQ(r["ok"], false);
}

}  // namespace
