#pragma once
// Heap and JVM option advice from the machine's physical memory (and, for
// the JVM options, the processor count and the number of enabled mods).
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

// The balanced G1 collector options: the launch's default profile and the
// tuning advice give the same list.
const std::vector<std::string>& balancedG1Flags();

// Base heap in MB for a total physical memory in MB (0 = unreadable); the
// launch cap uses the same steps.
int64_t baseHeapMB(int64_t totalMB);

// {"totalMB", "recommendMB", "note"} for a given total.
Json memoryRecommendFor(int64_t totalMB);
// {"totalMB", "cpu", "modCount", "recommendMB", "xmsMB", "gcThreads", "args", "reason"}.
Json jvmRecommendFor(int64_t totalMB, int cpuCount, int modCount);

// The same with this machine's figures.
Json memoryRecommend();
Json jvmRecommend(int modCount);
// Logical processors available to the process, read once.
int processorCount();
