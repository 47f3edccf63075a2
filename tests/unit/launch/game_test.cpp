#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/app.h"
#include "launch/game.h"
#include "support/launcher.h"

// A launch is prepared in its turn (a Java download can take minutes); the
// state poll and a stop must still answer meanwhile.
TEST(GameState, AnswersWhileALaunchIsPrepared) {
  auto dir = testsupport::makeTempDir("tovra-game");
  App app(dir.string());
  GameSupervisor::LaunchTurn launching(app.part<GameSupervisor>());
  // Detached, so a failing run reports instead of hanging on the future.
  std::promise<Json> answer;
  auto state = answer.get_future();
  std::thread([&app, p = std::move(answer)]() mutable {
    Json reply = gameState(app);
    reply["stop"] = stopGame(app).msg();
    p.set_value(reply);
  }).detach();
  ASSERT_EQ(state.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(state.get(), (Json{{"running", false}, {"stop", "没有正在运行的游戏"}}));
  std::filesystem::remove_all(dir);
}
