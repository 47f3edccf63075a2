/*
 * Checks progress figures, the life of a task, the single task slot, and the log with its rings,
 * error queue, secret filter and subscribers. A task is claimed from a slot, holds it while
 * running and frees it by finishing. The log keeps its state in globals, so the log tests call
 * resetLogForTests first and again at the end. publishLogTarget chooses the folder of the log file
 * before lines are logged.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "app/log.h"
#include "app/task.h"
#include "base/files.h"
#include "support/launcher.h"

namespace {

TEST(Progress, SnapshotArithmetic) {
  auto snap = [](int64_t total, int64_t done, double elapsed) {
    return Progress::snapshotOf(total, done, 3, 1, elapsed, "x");
  };
  // An unknown total of 0 gives 0 percent instead of a division by zero, and 500 of 100 is capped
  // at 100.
  EXPECT_EQ(snap(0, 500, 5)["percent"], 0.0);
  EXPECT_EQ(snap(1000, 500, 5)["percent"], 50.0);
  EXPECT_EQ(snap(100, 500, 5)["percent"], 100.0);
  // After only 0.1 s the speed is reported as 0, since a rate over so short a time would be
  // meaningless; 500 in 2 s gives 250. Milliseconds are cut, not rounded: 1.2345 s becomes 1234.
  EXPECT_EQ(snap(1000, 500, 0.1)["speed"], 0.0);
  EXPECT_EQ(snap(1000, 500, 2)["speed"], 250.0);
  EXPECT_EQ(snap(1000, 500, 1.2345)["elapsedMs"], 1234);

  Task t("install", "安装 1.20");
  Json s = t.snapshot();
  EXPECT_EQ(s["status"], "running");
  EXPECT_EQ(s["stage"], "准备中");
  EXPECT_EQ(s["error"], "");
  EXPECT_EQ(s["progress"]["percent"], 0.0);
  EXPECT_EQ(s["progress"]["speed"], 0.0);
  EXPECT_EQ(s["id"].get<std::string>()[0], 't');
}

TEST(Tasks, StatusChangesOnceAndCancelNeedsAJobThatHonoursIt) {
  Task failed("install", "a");
  // The first finish settles the status. The later success is ignored, so "failed" and its error
  // text stay.
  failed.finish(err("boom"), true);
  failed.finish(Status(), true);
  EXPECT_EQ(failed.snapshot()["status"], "failed");
  EXPECT_EQ(failed.snapshot()["error"], "boom");

  Task canceled("install", "b");
  canceled.Cancel();
  canceled.finish(Status(), true);
  EXPECT_EQ(canceled.snapshot()["status"], "canceled");

  // The second argument of finish says whether the job honours a cancel. With false the work ran
  // to its end regardless, so the task is "done" despite the Cancel call.
  Task ignores("java", "c");
  ignores.Cancel();
  ignores.finish(Status(), false);
  EXPECT_EQ(ignores.snapshot()["status"], "done");
  EXPECT_EQ(ignores.snapshot()["stage"], "完成");
}

TEST(Tasks, OneRunningTaskEvenUnderConcurrentClaims) {
  TaskSlot slot;
  // Sixteen threads race for one slot and nobody finishes a task, so exactly one claim may
  // succeed. The counter is atomic because the threads share it.
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; i++)
    threads.emplace_back([&] {
      if (slot.claim("install", "x").ok()) won++;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(won, 1);
  TaskPtr running;
  // A refused claim hands back the task that holds the slot, so the caller can name it. Finishing
  // that task is what lets the next claim through.
  EXPECT_FALSE(slot.claim("java", "y", &running).ok());
  ASSERT_TRUE(running);
  EXPECT_EQ(running->Title, "x");
  running->finish(Status(), false);
  EXPECT_TRUE(slot.claim("java", "y").ok());
}

TEST(Log, RingsKeepTheNewestLinesAndTheFileKeepsAll) {
  resetLogForTests();
  auto dir = testsupport::makeTempDir("log");
  publishLogTarget(dir.string());
  for (int i = 0; i < 401; i++) logf("line %d", i);
  auto mod = moduleLogs();
  ASSERT_EQ(mod.size(), 400u);
  EXPECT_NE(mod.front().find("line 1"), std::string::npos);
  // Two spaces at positions 8 and 9 separate an eight-character prefix from the message.
  EXPECT_EQ(mod.front().substr(8, 2), "  ");
  std::ifstream in(dir / "tovra.log");
  int lines = 0;
  for (std::string l; std::getline(in, l);) lines++;
  EXPECT_EQ(lines, 401);
  for (int i = 0; i < 801; i++) addLog("launcher " + std::to_string(i));
  EXPECT_EQ(logs().size(), 800u + 400u);
  resetLogForTests();
  fs::remove_all(dir);
}

TEST(Log, LongNamesAreCutWhereTheyEnterAndTheRingsAreBoundedByBytes) {
  resetLogForTests();
  publishLogTarget("");
  // 2 MiB, far above the limits checked below. Title, current item, log line and error are each
  // cut on entry, so no later reader meets the full text.
  std::string huge(2 << 20, 'j');
  TaskSlot slot;
  ASSERT_TRUE(slot.claim("java", "下载 Java " + huge).ok());
  TaskPtr t = slot.current();
  EXPECT_LE(t->Title.size(), Task::kMaxTitleBytes);
  t->progress.setCurrent(huge);
  EXPECT_LE(t->progress.current().size(), Task::kMaxTitleBytes);
  logf("component %s", huge.c_str());
  EXPECT_LE(moduleLogs().back().size(), 4096u + 16u);
  pushErr(huge);
  EXPECT_LE(popErrors()->front().size(), 4096u);
  // 800 lines of 3000 bytes are 2,400,000 bytes, above the bound of 1200 * 1024 = 1,228,800. The
  // number of lines alone would let them stay, so the byte bound has to evict some, yet not nearly
  // empty the ring.
  for (int i = 0; i < 800; i++) addLog(std::string(3000, 'x'));
  size_t bytes = 0;
  for (const auto& l : logs()) bytes += l.size();
  EXPECT_LE(bytes, (800u + 400u) * 1024u);
  EXPECT_GT(logs().size(), 100u);
  t->finish(Status(), false);
  resetLogForTests();
}

TEST(Log, ErrorQueueHandsEachErrorOutOnce) {
  resetLogForTests();
  publishLogTarget("");
  pushErr("下载失败");
  auto first = popErrors();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, std::vector<std::string>{"下载失败"});
  // An empty queue gives nullopt, not an empty list. The error also remains in the module log, so
  // taking it from the queue doesn't lose it.
  EXPECT_FALSE(popErrors().has_value());
  EXPECT_NE(moduleLogs().back().find("错误：下载失败"), std::string::npos);
  // The queue holds 200, so 50 of the 250 errors are dropped.
  for (int i = 0; i < 250; i++) pushErr("e" + std::to_string(i));
  EXPECT_EQ(popErrors()->size(), 200u);
  resetLogForTests();
}

TEST(Log, RegisteredSecretsNeverReachALine) {
  resetLogForTests();
  registerSecret("tok-1234567890");
  logf("token is %s", "tok-1234567890");
  EXPECT_EQ(moduleLogs().back().find("tok-1234567890"), std::string::npos);
  // Registered secrets are removed again so that later tests log unfiltered text.
  forgetSecret("tok-1234567890");
  resetLogForTests();
}

TEST(Log, SlowSubscriberLosesMessagesAndTheSenderNeverWaits) {
  resetLogForTests();
  publishLogTarget("");
  auto sub = subscribe();
  for (int i = 0; i < 600; i++) broadcast("task", Json{{"i", i}});
  // The queue takes 512 messages and 600 - 512 = 88 are dropped. The newest are the ones lost, as
  // the first message popped is still number 0.
  EXPECT_EQ(sub->dropped(), 88u);
  StreamMessage m;
  ASSERT_TRUE(sub->pop(m, 0));
  EXPECT_EQ(m.name, "task");
  EXPECT_EQ(m.data, "{\"i\":0}");
  unsubscribe(sub);
  EXPECT_TRUE(sub->closed());
  resetLogForTests();
}

}  // namespace
