#pragma once
// The running game: its record under the game lock, the output readers and
// the waiter, stop and state, and the play history.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "launch/args.h"
#include "launch/history.h"
#include "platform/process.h"

class App;

struct RunningGame {
  std::string Version;
  std::shared_ptr<ChildProcess> Cmd;
  int64_t PID = 0;
  int64_t Started = 0;
};

// App::part<GameSupervisor>(): the running game behind the game lock. The
// lock is held only to start, stop or collect the game, never while a launch
// is prepared (downloads, token renewal, the Java choice), so the state poll
// and a stop answer at once. Launches take turns, so two never prepare the
// same files at once; nothing else waits for a turn.
class GameSupervisor {
 public:
  // A launch's turn: waits for the launch before it, ends with the object.
  class LaunchTurn {
   public:
    explicit LaunchTurn(GameSupervisor& s);
    ~LaunchTurn();
    LaunchTurn(const LaunchTurn&) = delete;
    LaunchTurn& operator=(const LaunchTurn&) = delete;

   private:
    GameSupervisor& s_;
  };

  std::shared_ptr<RunningGame> running() const;
  void setRunning(std::shared_ptr<RunningGame> g);
  // Starts plan's process as the running game of version, unless one runs.
  Result<std::shared_ptr<RunningGame>> start(const ProcessSpec& plan, const std::string& version);
  // Collects the ended game and forgets it when it is still the running one.
  ChildExit collect(const std::shared_ptr<RunningGame>& game);
  // Ends the running game with its process tree: the pid it had, or nothing
  // when no game runs.
  std::optional<int64_t> stop();

  PlayHistory history;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<RunningGame> running_;
  std::mutex turnMu_;
  std::condition_variable turnCv_;
  bool launching_ = false;
};

PlayHistory& playHistory(App& app);

// What the process start needs from the assembly.
struct GameStart {
  std::string javaPath;
  std::vector<std::string> args;
  std::string versionId;
  std::string player;
  LaunchIdentity identity;
};

// Starts the prepared game (the launch's last step, in its turn).
Result<Json> startGame(App& app, const GameStart& g);

// Ends the running game with its process tree; the pid it had.
Result<int64_t> stopGame(App& app);
Json gameState(App& app);
// {"ok", "recent", "totalSeconds"}
Json historyReply(App& app);
