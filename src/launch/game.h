#pragma once
// The running game: its record under the game lock, the output readers and
// the waiter, stop and state, and the play history.
#include <cstdint>
#include <memory>
#include <mutex>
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

// App::part<GameSupervisor>(): the game lock with the record it guards.
// The record is changed only under the game lock; recordMu lets the state
// poll read it without waiting for a launch that may be downloading Java.
struct GameSupervisor {
  std::mutex gameMu;  // held for a whole launch
  std::mutex recordMu;
  std::shared_ptr<RunningGame> running;
  PlayHistory history;
  void setRunning(std::shared_ptr<RunningGame> g) {
    std::lock_guard lk(recordMu);
    running = std::move(g);
  }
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

// Starts the game; the caller holds the game lock of sup.
Result<Json> startGameLocked(App& app, GameSupervisor& sup, const GameStart& g);

// Ends the running game with its process tree; the pid it had.
Result<int64_t> stopGame(App& app);
Json gameState(App& app);
// {"ok", "recent", "totalSeconds"}
Json historyReply(App& app);
