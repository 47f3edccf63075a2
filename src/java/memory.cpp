// Heap and JVM option advice. The figures come in as arguments so the
// tables can be checked for any machine; the wrappers read this one.
#include "java/memory.h"

#include <algorithm>
#include <thread>

#include "base/strings.h"
#include "platform/os.h"

const std::vector<std::string>& balancedG1Flags() {
  // Built once and returned by reference, so callers that add options must copy it first. The
  // unlock option stands ahead of the two G1 size percentages because HotSpot refuses experimental
  // options that come before it.
  static const std::vector<std::string> flags{"-XX:+UseG1GC",
                                              "-XX:+ParallelRefProcEnabled",
                                              "-XX:MaxGCPauseMillis=200",
                                              "-XX:+UnlockExperimentalVMOptions",
                                              "-XX:+DisableExplicitGC",
                                              "-XX:G1NewSizePercent=20",
                                              "-XX:G1MaxNewSizePercent=40",
                                              "-XX:G1HeapRegionSize=16M"};
  return flags;
}

// The upper bounds are inclusive: 3072 gives 1024, 3073 gives 2048 and 16384 gives 6144. An
// unreadable total gets the middle value 4096.
int64_t baseHeapMB(int64_t totalMB) {
  if (totalMB <= 0) return 4096;
  if (totalMB <= 3072) return 1024;
  if (totalMB <= 6144) return 2048;
  if (totalMB <= 12288) return 4096;
  if (totalMB <= 24576) return 6144;
  return 8192;
}

Json memoryRecommendFor(int64_t totalMB) {
  int64_t recommend = baseHeapMB(totalMB);
  std::string note;
  // With the steps of baseHeapMB the second note appears only below 2048 MB: a total of 2000 gets
  // 1024, which leaves 976.
  if (totalMB <= 0)
    note = "未读到本机物理内存，采用默认 4096MB";
  else if (totalMB - recommend < 1024)
    note = "物理内存偏小，已为系统保留余量";
  return Json{{"totalMB", std::max<int64_t>(totalMB, 0)}, {"recommendMB", recommend}, {"note", note}};
}

Json jvmRecommendFor(int64_t totalMB, int cpuCount, int modCount) {
  if (totalMB < 0) totalMB = 0;
  int64_t heap = baseHeapMB(totalMB);
  if (modCount >= 30)
    heap += 1024;
  else if (modCount >= 12)
    heap += 512;
  // The cap leaves 1024 MB outside the heap: 4096 MB with 30 mods gives 2048 + 1024 = 3072, just
  // at the limit. The floor is applied after it and wins on small machines: 1536 MB is cut to 512,
  // then raised to 1024. An unknown total has no cap.
  if (totalMB > 0) heap = std::min(heap, totalMB - 1024);
  heap = std::max<int64_t>(heap, 1024);
  // As heap is at least 1024 by now, this lies between 512 and 1024.
  int64_t xms = std::min<int64_t>(heap / 2, 1024);
  int gcThreads = std::min(cpuCount, 8);
  Json args =
      Json::array({strf("-Xmx%lldm", static_cast<long long>(heap)), strf("-Xms%lldm", static_cast<long long>(xms))});
  for (const auto& f : balancedG1Flags()) args.push_back(f);
  args.push_back(strf("-XX:ParallelGCThreads=%d", gcThreads));
  std::string reason = totalMB > 0 ? strf(
                                         "检测到 %d 核 CPU、物理内存 %lldMB、启用模组 %d "
                                         "个；按模组数量上调堆内存，保留系统余量，采用 G1GC 降低卡顿停顿。",
                                         cpuCount, static_cast<long long>(totalMB), modCount)
                                   : "未读到本机物理内存，采用默认推荐值；模组数量 " + strf("%d 个", modCount);
  return Json{{"totalMB", totalMB}, {"cpu", cpuCount},        {"modCount", modCount}, {"recommendMB", heap},
              {"xmsMB", xms},       {"gcThreads", gcThreads}, {"args", args},         {"reason", reason}};
}

int processorCount() {
  // hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1.
  static const int n = std::max(1u, std::thread::hardware_concurrency());
  return n;
}

Json memoryRecommend() { return memoryRecommendFor(systemTotalMemoryMB()); }
Json jvmRecommend(int modCount) { return jvmRecommendFor(systemTotalMemoryMB(), processorCount(), modCount); }
