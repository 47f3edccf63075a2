/*
 * Runs the game as a child process, forwards its output as log events and announces its start and
 * end. startGame registers the process with the supervisor and then hands it to three detached
 * threads: two drain the output pipes and one waits for the end. These threads hold the game
 * record, the child and the latch by shared_ptr, so they don't depend on startGame still running.
 * The record stays registered until the waiter collects it, and start refuses a second game for
 * that time.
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
  // One for each of the two readOutput threads startGame creates. With another number of readers
  // this must change too, or waitAll returns early or runs out its limit.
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
    // The condition is also tested before the first sleep, so readers that have already finished
    // cost no wait.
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
  // The unfinished last line must go out before done(), because the exit event may follow as soon
  // as the count reaches zero.
  splitter.finish(emit);
  latch->done();
}

void waitGame(App* app, std::shared_ptr<RunningGame> game, std::shared_ptr<ReaderLatch> latch) {
  // Waits without the game lock. Only collect below takes it, so stop and state requests get
  // through while the game runs.
  game->Cmd->waitEnded();
  GameSupervisor& sup = app->part<GameSupervisor>();
  // After this a new launch can start, even while this thread still waits for the readers.
  ChildExit exit = sup.collect(game);
  sup.history.recordExit(game->Version, nowMs());
  if (!exit.error.empty())
    logf("游戏进程结束：%s", exit.error.c_str());
  else
    logf("游戏进程正常退出（代码 %lld）", static_cast<long long>(exit.code));
  latch->waitAll(std::chrono::seconds(10));
  broadcast("game", Json{{"exitCode", exit.code}, {"running", false}});
}

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

GameSupervisor::LaunchTurn::LaunchTurn(GameSupervisor& s) : s_(s) {
  std::unique_lock lk(s_.turnMu_);
  // The flag marks the turn, not the mutex: turnMu_ is free again when the constructor returns,
  // while launching_ stays set until the destructor.
  s_.turnCv_.wait(lk, [&] { return !s_.launching_; });
  s_.launching_ = true;
}

GameSupervisor::LaunchTurn::~LaunchTurn() {
  {
    std::lock_guard lk(s_.turnMu_);
    s_.launching_ = false;
  }
  s_.turnCv_.notify_one();
}

std::shared_ptr<RunningGame> GameSupervisor::running() const {
  std::lock_guard lk(mu_);
  return running_;
}

void GameSupervisor::setRunning(std::shared_ptr<RunningGame> g) {
  std::lock_guard lk(mu_);
  running_ = std::move(g);
}

Result<std::shared_ptr<RunningGame>> GameSupervisor::start(const ProcessSpec& plan, const std::string& version) {
  // Check, process start and registration are one step under the lock, so two callers cannot both
  // find no game running.
  std::lock_guard lk(mu_);
  if (running_) return err(strf("已有游戏在运行（%s）", running_->Version.c_str()));
  auto child = ChildProcess::start(plan);
  if (!child.ok()) return err("启动失败：" + child.msg());
  auto game = std::make_shared<RunningGame>();
  game->Version = version;
  game->Cmd = std::shared_ptr<ChildProcess>(std::move(child.value()));
  game->PID = game->Cmd->pid();
  game->Started = nowMs();
  running_ = game;
  return game;
}

ChildExit GameSupervisor::collect(const std::shared_ptr<RunningGame>& game) {
  // Under the lock, so a stop never signals a process id already released.
  std::lock_guard lk(mu_);
  ChildExit exit = game->Cmd->collect();
  // Compared by record, so collecting an older game leaves a newer one registered.
  if (running_ == game) running_.reset();
  return exit;
}

std::optional<int64_t> GameSupervisor::stop() {
  std::lock_guard lk(mu_);
  if (!running_) return std::nullopt;
  // The record stays after the kill until waitGame collects it, so a second stop in between
  // returns the same pid.
  running_->Cmd->killTree();
  return running_->PID;
}

PlayHistory& playHistory(App& app) {
  GameSupervisor& sup = app.part<GameSupervisor>();
  // Set on each access, so the history follows the app's current path. waitGame uses sup.history
  // directly and relies on startGame having come through here.
  sup.history.setFile(app.historyFile());
  return sup.history;
}

Result<Json> startGame(App& app, const GameStart& g) {
  ProcessSpec plan;
  plan.program = g.javaPath;
  plan.args = g.args;
  plan.workDir = app.instanceDir();
  (void)makeDirs(plan.workDir);
  plan.env = applySoftwareRender(app, g.javaPath);
  // Added last so an inherited value cannot inject options into the game.
  plan.env.emplace_back("JAVA_TOOL_OPTIONS", "");
  auto started = app.part<GameSupervisor>().start(plan, g.versionId);
  if (!started.ok()) return started.error();
  std::shared_ptr<RunningGame> game = *started;
  // Recorded before the waiter exists, so recordExit finds this launch's entry even if the game
  // ends at once.
  playHistory(app).recordLaunch(g.versionId, g.player, game->Started);

  auto latch = std::make_shared<ReaderLatch>();
  std::thread(readOutput, game->Cmd, ChildStream::Out, latch).detach();
  std::thread(readOutput, game->Cmd, ChildStream::Err, latch).detach();
  broadcast("game", Json{{"pid", game->PID}, {"running", true}, {"version", g.versionId}});
  logf("已启动 %s，玩家 %s，Java %s", g.versionId.c_str(), g.player.c_str(), baseName(g.javaPath).c_str());
  // The waiter last: its exit event follows the start's.
  std::thread(waitGame, &app, game, latch).detach();
  return Json{{"command", commandText(g.args, g.identity)}, {"ok", true}, {"pid", game->PID}, {"version", g.versionId}};
}

Result<int64_t> stopGame(App& app) {
  std::optional<int64_t> pid = app.part<GameSupervisor>().stop();
  if (!pid) return refused("没有正在运行的游戏");
  // The pid means only that the end was requested; the exit itself is announced later by waitGame.
  logf("已请求结束游戏进程 %lld", static_cast<long long>(*pid));
  return *pid;
}

Json gameState(App& app) {
  std::shared_ptr<RunningGame> game = app.part<GameSupervisor>().running();
  if (!game) return Json{{"running", false}};
  return Json{{"pid", game->PID}, {"running", true}, {"startedAt", game->Started}, {"version", game->Version}};
}

Json historyReply(App& app) {
  PlayHistory& h = playHistory(app);
  Json recent = Json::array();
  for (const auto& e : h.recent(20)) recent.push_back(historyEntryJson(e));
  return Json{{"ok", true}, {"recent", recent}, {"totalSeconds", h.totalPlaySeconds()}};
}
