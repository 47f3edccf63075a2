/*
 * Checks how tasks report progress and end, and how log lines reach the memory rings, the file,
 * the error queue and the subscribers. A TaskSlot lets one task run at a time, and finish() both
 * settles that task and frees the slot for the next claim. The log is shared by the whole process,
 * so its tests call resetLogForTests before they use it and again at the end, which keeps the
 * lines and errors of one test out of the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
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
  // A total of 0 gives 0 percent instead of a division by zero, and 500 of 100 is capped at 100.
  // At 0.1 seconds the speed still reads 0, because so short a time would give a misleading 5000;
  // over 2 seconds 500 gives 250.
  EXPECT_EQ(snap(0, 500, 5)["percent"], 0.0);
  EXPECT_EQ(snap(1000, 500, 5)["percent"], 50.0);
  EXPECT_EQ(snap(100, 500, 5)["percent"], 100.0);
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
  // The first finish() decides. A later success neither replaces the failed status nor clears the
  // error.
  failed.finish(err("boom"), true);
  failed.finish(Status(), true);
  EXPECT_EQ(failed.snapshot()["status"], "failed");
  EXPECT_EQ(failed.snapshot()["error"], "boom");

  Task canceled("install", "b");
  // The second argument of finish() tells whether the job honours a cancel. With true, a cancelled
  // task ends as canceled even though its result is a success; with false the request has no
  // effect and the task ends as done.
  canceled.Cancel();
  canceled.finish(Status(), true);
  EXPECT_EQ(canceled.snapshot()["status"], "canceled");

  Task ignores("java", "c");
  ignores.Cancel();
  ignores.finish(Status(), false);
  EXPECT_EQ(ignores.snapshot()["status"], "done");
  EXPECT_EQ(ignores.snapshot()["stage"], "完成");
}

TEST(Tasks, OneRunningTaskEvenUnderConcurrentClaims) {
  TaskSlot slot;
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  // No winner finishes its task, so exactly one of the sixteen claims may succeed however the
  // threads interleave.
  for (int i = 0; i < 16; i++)
    threads.emplace_back([&] {
      if (slot.claim("install", "x").ok()) won++;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(won, 1);
  TaskPtr running;
  // A refused claim still hands back the task that holds the slot. Finishing it through that
  // pointer is what lets the next claim succeed.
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
  EXPECT_EQ(mod.front().substr(8, 2), "  ");
  std::ifstream in(dir / "tovra.log");
  int lines = 0;
  for (std::string l; std::getline(in, l);) lines++;
  EXPECT_EQ(lines, 401);
  for (int i = 0; i < 801; i++) addLog("launcher " + std::to_string(i));
  // logs() joins both rings: 800 of the 801 launcher lines and the 400 module lines from before.
  EXPECT_EQ(logs().size(), 800u + 400u);
  resetLogForTests();
  fs::remove_all(dir);
}

std::string fileText(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Log, TheFileIsSetAsideAtItsBoundKeepingThreeOlderOnes) {
  resetLogForTests();
  auto dir = testsupport::makeTempDir("log-rotate");
  // A small bound makes the files change over quickly. The 100 lines come to more than 100,000
  // bytes, while four files of 16 KiB hold about 65,000, so the oldest lines have to go.
  constexpr uint64_t kBound = 16 * 1024;
  publishLogTarget(dir.string(), kBound);
  const std::string filler(1000, 'x');
  for (int i = 0; i < 100; i++) logf("line %03d %s", i, filler.c_str());
  EXPECT_FALSE(fs::exists(dir / "tovra.log.4"));
  // Oldest to newest, the kept files hold an unbroken run of lines that
  // ends with the last one; what went with the dropped files came first.
  std::vector<int> numbers;
  for (const char* name : {"tovra.log.3", "tovra.log.2", "tovra.log.1", "tovra.log"}) {
    ASSERT_TRUE(fs::exists(dir / name)) << name;
    // A file may pass the bound by the line that filled it: the filler plus 64 bytes for the rest
    // of the line.
    EXPECT_LE(fs::file_size(dir / name), kBound + filler.size() + 64) << name;
    std::istringstream in(fileText(dir / name));
    for (std::string l; std::getline(in, l);) numbers.push_back(std::stoi(l.substr(l.find("line ") + 5, 3)));
  }
  ASSERT_FALSE(numbers.empty());
  EXPECT_GT(numbers.front(), 0);
  EXPECT_EQ(numbers.back(), 99);
  for (size_t i = 1; i < numbers.size(); i++) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
  resetLogForTests();
  fs::remove_all(dir);
}

TEST(Log, LinesTheFileCouldNotTakeAreCountedInItOnceItOpens) {
  resetLogForTests();
  auto dir = testsupport::makeTempDir("log-late");
  // The directory does not exist yet, so the first two lines cannot be written. They are counted
  // and not kept: once the file opens, a note with the count of 2 stands before the first line
  // that gets in.
  publishLogTarget((dir / "not-yet").string());
  logf("lost one");
  logf("lost two");
  fs::create_directories(dir / "not-yet");
  logf("kept");
  std::string text = fileText(dir / "not-yet" / "tovra.log");
  EXPECT_NE(text.find("其间 2 行未写入"), std::string::npos) << text;
  EXPECT_LT(text.find("其间 2 行未写入"), text.find("kept"));
  EXPECT_EQ(text.find("lost"), std::string::npos);
  resetLogForTests();
  fs::remove_all(dir);
}

TEST(Log, RepeatsPassOncePerIntervalWithTheCountHeldBack) {
  using std::chrono::milliseconds;
  RepeatGate gate(std::chrono::seconds(10));
  const RepeatGate::Clock::time_point t0{std::chrono::hours(1)};
  struct Step {
    int atMs;
    bool passes;
    uint64_t skipped;
  };
  // Times are given by hand, so nothing waits. After the pass at 0, two calls are held back; 10000
  // is exactly one interval later and passes with a count of 2. The count then starts again, so
  // the pass at 60000 reports just the call at 10001.
  const Step steps[] = {{0, true, 0},     {1, false, 0},     {9999, false, 0},
                        {10000, true, 2}, {10001, false, 0}, {60000, true, 1}};
  for (const auto& st : steps) {
    // No step expects 99, so a pass that did not write the count would show.
    uint64_t skipped = 99;
    EXPECT_EQ(gate.pass(t0 + milliseconds(st.atMs), &skipped), st.passes) << st.atMs;
    if (st.passes) {
      EXPECT_EQ(skipped, st.skipped) << st.atMs;
    }
  }

  // A flood leaves one line for each key.
  resetLogForTests();
  publishLogTarget("");
  for (int i = 0; i < 1000; i++) {
    logRepeated("a", "refused %d", i);
    logRepeated("b", "other %d", i);
  }
  auto lines = moduleLogs();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("refused 0"), std::string::npos);
  EXPECT_NE(lines[1].find("other 0"), std::string::npos);
  resetLogForTests();
}

TEST(Log, LongNamesAreCutWhereTheyEnterAndTheRingsAreBoundedByBytes) {
  resetLogForTests();
  publishLogTarget("");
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
  // By line count alone this would keep 2.4 million bytes. The two rings together may hold 1200
  // times 1024, which is 1,228,800, and the check for more than 100 lines rules out meeting that
  // by emptying the ring.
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
  // With nothing queued the result has no value, which differs from an empty list.
  EXPECT_FALSE(popErrors().has_value());
  EXPECT_NE(moduleLogs().back().find("错误：下载失败"), std::string::npos);
  // The queue is bounded too: of 250 errors that nobody fetched, 200 remain.
  for (int i = 0; i < 250; i++) pushErr("e" + std::to_string(i));
  EXPECT_EQ(popErrors()->size(), 200u);
  resetLogForTests();
}

TEST(Log, RegisteredSecretsNeverReachALine) {
  resetLogForTests();
  registerSecret("tok-1234567890");
  logf("token is %s", "tok-1234567890");
  EXPECT_EQ(moduleLogs().back().find("tok-1234567890"), std::string::npos);
  forgetSecret("tok-1234567890");
  resetLogForTests();
}

TEST(Log, SlowSubscriberLosesMessagesAndTheSenderNeverWaits) {
  resetLogForTests();
  publishLogTarget("");
  auto sub = subscribe();
  for (int i = 0; i < 600; i++) broadcast("task", Json{{"i", i}});
  // 600 messages with 88 dropped leave 512 waiting. The queue keeps the oldest and loses the
  // newest, which is why the first one popped is still number 0.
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
