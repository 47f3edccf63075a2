/*
 * Compares the memory advice with tables of physical memory in megabytes. The first test covers
 * the base heap and its note, the others the JVM advice, which raises the heap with the number of
 * mods and writes the result into an argument list. A total of 0 means that the memory could not
 * be read and leads to fixed defaults.
 */
#include <gtest/gtest.h>

#include "java/memory.h"

namespace {

TEST(MemoryRecommend, BaseHeapAndNoteByPhysicalMemory) {
  // The rows sit on both sides of the steps: 3072 still gives 1024 while 3073 gives 2048, and the
  // note about small memory ends between 2047 and 2048.
  struct Case {
    int64_t total, recommend;
    std::string note;
  } cases[] = {
      {0, 4096, "未读到本机物理内存，采用默认 4096MB"},
      {1536, 1024, "物理内存偏小，已为系统保留余量"},
      {2047, 1024, "物理内存偏小，已为系统保留余量"},
      {2048, 1024, ""},
      {3072, 1024, ""},
      {3073, 2048, ""},
      {6144, 2048, ""},
      {12288, 4096, ""},
      {16384, 6144, ""},
      {24577, 8192, ""},
  };
  for (const auto& c : cases) {
    Json r = memoryRecommendFor(c.total);
    EXPECT_EQ(r["totalMB"], c.total) << c.total;
    EXPECT_EQ(r["recommendMB"], c.recommend) << c.total;
    EXPECT_EQ(r["note"], c.note) << c.total;
  }
}

TEST(JvmRecommend, HeapFollowsModsAndMemory) {
  // At 16384 the base is 6144: 5 mods add nothing, 12 to 29 add 512 and 30 adds 1024. The start
  // heap is 512 where the heap is 1024, otherwise 1024.
  struct Case {
    int64_t total;
    int mods;
    int64_t heap, xms;
  } cases[] = {
      {16384, 5, 6144, 1024}, {16384, 12, 6656, 1024}, {16384, 29, 6656, 1024}, {16384, 30, 7168, 1024},
      {4096, 40, 3072, 1024}, {1536, 0, 1024, 512},    {0, 40, 5120, 1024},     {2048, 11, 1024, 512},
  };
  for (const auto& c : cases) {
    Json r = jvmRecommendFor(c.total, 4, c.mods);
    EXPECT_EQ(r["recommendMB"], c.heap) << c.total << "/" << c.mods;
    EXPECT_EQ(r["xmsMB"], c.xms) << c.total << "/" << c.mods;
    EXPECT_EQ(r["args"][0], "-Xmx" + std::to_string(c.heap) + "m");
    EXPECT_EQ(r["args"][1], "-Xms" + std::to_string(c.xms) + "m");
  }
}

TEST(JvmRecommend, OptionsThreadsAndReason) {
  Json big = jvmRecommendFor(16384, 16, 5);
  // Sixteen cores give 8 threads, while the four cores below give 4.
  EXPECT_EQ(big["gcThreads"], 8);
  ASSERT_EQ(big["args"].size(), 11u);
  EXPECT_EQ(big["args"][2], "-XX:+UseG1GC");
  EXPECT_EQ(big["args"][9], "-XX:G1HeapRegionSize=16M");
  EXPECT_EQ(big["args"][10], "-XX:ParallelGCThreads=8");
  EXPECT_EQ(big["reason"],
            "检测到 16 核 CPU、物理内存 16384MB、启用模组 5 个；按模组数量上调堆内存，保留系统余量，采用 G1GC "
            "降低卡顿停顿。");
  EXPECT_EQ(big["cpu"], 16);
  EXPECT_EQ(big["modCount"], 5);

  Json small = jvmRecommendFor(0, 4, 3);
  EXPECT_EQ(small["args"][10], "-XX:ParallelGCThreads=4");
  EXPECT_EQ(small["reason"], "未读到本机物理内存，采用默认推荐值；模组数量 3 个");
  EXPECT_EQ(small["totalMB"], 0);
}

}  // namespace
