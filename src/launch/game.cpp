/*
 * Runs the game as a child process and follows it to its end. startGameLocked starts the child,
 * publishes its record and detaches three threads: two forward the output line by line, the third
 * waits for the exit. That waiter clears the record, closes the history entry and announces the
 * exit once the readers are done or the wait runs out. Stop and state requests work on the same
 * record in GameSupervisor, under its locks.
 */
#include "launch/game.h"

#include <condition_variable>
#include <thread>

#include "app/app.h"
#include "app/log.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/strings.h"
#include "launch/command.h"
#include "launch/output.h"
#include "launch/softrender.h"

namespace {

// Counts the output readers still running, so the exit event can follow
// everything they forward.
struct ReaderLatch {
  std::mutex mu;
  std::condition_variable cv;
  // Must equal the number of reader threads startGameLocked starts, since each of them calls
  // done() once.
  int open = 2;
  void done() {
    std::lock_guard lk(mu);
    open--;
    cv.notify_all();
  }
  // A grandchild that inherited the pipes may keep them open after the game
  // has ended; the exit is then announced after a bounded wait.
  void waitAll(std::chrono::seconds limit) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, limit, [&] { return open == 0; });
  }
};

void readOutput(std::shared_ptr<ChildProcess> child, ChildStream which, std::shared_ptr<ReaderLatch> latch) {
  LineSplitter splitter;
  auto emit = [](const std::string& line) { broadcast("log", Json{{"line", line}, {"source", "game"}}); };
  std::string buf(64 * 1024, '\0');
  for (;;) {
    int64_t n = child->read(which, buf.data(), buf.size());
    if (n <= 0) break;
    splitter.feed(std::string_view(buf.data(), static_cast<size_t>(n)), emit);
  }
  // The unfinished last line goes out before the count drops, so a waiter that sees zero knows it
  // was forwarded.
  splitter.finish(emit);
  latch->done();
}

void waitGame(App* app, std::shared_ptr<RunningGame> game, std::shared_ptr<ReaderLatch> latch) {
  game->Cmd->waitEnded();
  GameSupervisor& sup = app->part<GameSupervisor>();
  ChildExit exit;
  {
    // Collecting the exit and clearing the record share one hold of the game lock, so stopGame
    // finds either a child not yet collected or no game.
    std::lock_guard lk(sup.gameMu);
    exit = game->Cmd->collect();
    if (sup.running == game) sup.setRunning(nullptr);
  }
  sup.history.recordExit(game->Version, nowMs());
  if (!exit.error.empty())
    logf("游戏进程结束：%s", exit.error.c_str());
  else
    logf("游戏进程正常退出（代码 %lld）", static_cast<long long>(exit.code));
  // Runs after the game lock is released, so these ten seconds at most hold up no launch or stop.
  latch->waitAll(std::chrono::seconds(10));
  broadcast("game", Json{{"exitCode", exit.code}, {"running", false}});
}

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Sets the path on each call; waitGame uses the history directly and relies on the launch having
// come through here.
PlayHistory& playHistory(App& app) {
  GameSupervisor& sup = app.part<GameSupervisor>();
  sup.history.setFile(app.historyFile());
  return sup.history;
}

Result<Json> startGameLocked(App& app, GameSupervisor& sup, const GameStart& g) {
  ProcessSpec plan;
  plan.program = g.javaPath;
  plan.args = g.args;
  plan.workDir = app.instanceDir();
  (void)makeDirs(plan.workDir);
  plan.env = applySoftwareRender(app, g.javaPath);
  // Added last so an inherited value cannot inject options into the game.
  plan.env.emplace_back("JAVA_TOOL_OPTIONS", "");
  auto child = ChildProcess::start(plan);
  if (!child.ok()) return err("启动失败：" + child.msg());

  auto game = std::make_shared<RunningGame>();
  game->Version = g.versionId;
  game->Cmd = std::shared_ptr<ChildProcess>(std::move(child.value()));
  game->PID = game->Cmd->pid();
  game->Started = nowMs();
  // Record and history entry must exist before the waiter starts, because it clears the one and
  // closes the other. Even a game that ends at once keeps its record until the caller releases the
  // game lock.
  sup.setRunning(game);
  playHistory(app).recordLaunch(g.versionId, g.player, game->Started);

  auto latch = std::make_shared<ReaderLatch>();
  std::thread(readOutput, game->Cmd, ChildStream::Out, latch).detach();
  std::thread(readOutput, game->Cmd, ChildStream::Err, latch).detach();
  std::thread(waitGame, &app, game, latch).detach();

  broadcast("game", Json{{"pid", game->PID}, {"running", true}, {"version", g.versionId}});
  logf("已启动 %s，玩家 %s，Java %s", g.versionId.c_str(), g.player.c_str(), baseName(g.javaPath).c_str());
  return Json{{"command", commandText(g.args, g.identity)}, {"ok", true}, {"pid", game->PID}, {"version", g.versionId}};
}

Result<int64_t> stopGame(App& app) {
  GameSupervisor& sup = app.part<GameSupervisor>();
  std::lock_guard lk(sup.gameMu);
  if (!sup.running) return refused("没有正在运行的游戏");
  // The record stays in place here; waitGame clears it once the process has ended.
  sup.running->Cmd->killTree();
  logf("已请求结束游戏进程 %lld", static_cast<long long>(sup.running->PID));
  return static_cast<int64_t>(sup.running->PID);
}

Json gameState(App& app) {
  GameSupervisor& sup = app.part<GameSupervisor>();
  // Held while the reply is built, so the record cannot be cleared between the check and the
  // reads.
  std::lock_guard lk(sup.recordMu);
  if (!sup.running) return Json{{"running", false}};
  return Json{{"pid", sup.running->PID},
              {"running", true},
              {"startedAt", sup.running->Started},
              {"version", sup.running->Version}};
}

Json historyReply(App& app) {
  PlayHistory& h = playHistory(app);
  Json recent = Json::array();
  for (const auto& e : h.recent(20)) recent.push_back(historyEntryJson(e));
  return Json{{"ok", true}, {"recent", recent}, {"totalSeconds", h.totalPlaySeconds()}};
}
