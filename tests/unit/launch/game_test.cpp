#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/app.h"
#include "launch/game.h"
#include "support/launcher.h"

// A launch holds the game lock for its whole run (a Java download can take
// minutes); the state poll must still answer meanwhile.
TEST(GameState, AnswersWhileALaunchHoldsTheGameLock) {
  auto dir = testsupport::makeTempDir("tovra-game");
  App app(dir.string());
  GameSupervisor& sup = app.part<GameSupervisor>();
  std::lock_guard launching(sup.gameMu);
  // Detached, so a failing run reports instead of hanging on the future.
  std::promise<Json> answer;
  auto state = answer.get_future();
  std::thread([&app, p = std::move(answer)]() mutable { p.set_value(gameState(app)); }).detach();
  ASSERT_EQ(state.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(state.get(), (Json{{"running", false}}));
  std::filesystem::remove_all(dir);
}
