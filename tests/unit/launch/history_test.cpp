/*
 * Play history is tested against a real JSON file in a temporary folder that the fixture makes for
 * each test and removes afterwards. Recording a launch appends an entry and recording an exit
 * closes one; load() then gives the stored list oldest first, while recent() gives it newest
 * first. The cases cover the size cap, matching an exit to its launch, damaged files and two
 * threads writing at once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/files.h"
#include "launch/history.h"
#include "support/launcher.h"

struct HistoryTest : ::testing::Test {
  // Members are initialised in declaration order and each one here uses the one above, so dir,
  // file and h must keep this order.
  fs::path dir = testsupport::makeTempDir("tovra-history");
  std::string file = (dir / "history.json").string();
  PlayHistory h{file};
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(HistoryTest, KeepsTheNewest200) {
  for (int i = 0; i < 201; i++) h.recordLaunch("v" + std::to_string(i), "Steve", 1000 + i);
  auto list = h.load();
  ASSERT_EQ(list.size(), 200u);
  // 201 launches went in, v0 to v200, so the cap drops just v0.
  EXPECT_EQ(list.front().Version, "v1");
  EXPECT_EQ(list.back().Version, "v200");
  auto recent = h.recent(20);
  ASSERT_EQ(recent.size(), 20u);
  EXPECT_EQ(recent.front().Version, "v200");
  EXPECT_EQ(recent.back().Version, "v181");
}

TEST_F(HistoryTest, ExitClosesOnlyTheNewerOpenEntryOfThatVersion) {
  h.recordLaunch("1.20.1", "Steve", 10'000);  // left open: the launcher was closed
  h.recordLaunch("1.12.2", "Alex", 20'000);
  h.recordLaunch("1.20.1", "Steve", 30'000);
  h.recordExit("1.20.1", 95'999);
  h.recordExit("9.9", 99'000);  // no entry: nothing written
  auto list = h.load();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].End, 0);
  EXPECT_EQ(list[2].End, 95'999);
  // 95,999 - 30,000 is 65,999 ms, stored as 65: the part second is cut off, not rounded up.
  EXPECT_EQ(list[2].Seconds, 65);
  EXPECT_EQ(h.totalPlaySeconds(), 65);
  std::string text = readFile(file).value();
  EXPECT_NE(text.find("  {\n    \"version\": \"1.20.1\",\n    \"player\": \"Steve\",\n    \"start\": 10000"),
            std::string::npos)
      << text;
}

TEST_F(HistoryTest, DamagedFileReadsEmptyAndIsReplaced) {
  for (const std::string text : {"{bad", "{\"a\":1}", "[1,2]"}) {
    ASSERT_TRUE(writeFile(file, text).ok());
    EXPECT_TRUE(h.load().empty()) << text;
    EXPECT_TRUE(h.recent(20).empty());
    EXPECT_EQ(h.totalPlaySeconds(), 0);
  }
  h.recordLaunch("1.20.1", "Steve", 1);
  EXPECT_EQ(h.load().size(), 1u);
}

TEST_F(HistoryTest, ConcurrentLaunchAndExitLoseNothing) {
  for (int i = 0; i < 50; i++) h.recordLaunch("old" + std::to_string(i), "Steve", 1000);
  // Both threads change the same file. An update that read the list before the other thread's
  // write and saved after it would drop a launch or an exit.
  std::thread exits([&] {
    for (int i = 0; i < 50; i++) h.recordExit("old" + std::to_string(i), 5000);
  });
  for (int i = 0; i < 50; i++) h.recordLaunch("new" + std::to_string(i), "Alex", 2000);
  exits.join();
  auto list = h.load();
  ASSERT_EQ(list.size(), 100u);
  for (const auto& e : list)
    if (e.Version.rfind("old", 0) == 0) {
      EXPECT_EQ(e.Seconds, 4) << e.Version;
    }
}
