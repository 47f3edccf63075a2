#include "base/parallel.h"

#include <algorithm>
#include <thread>
#include <vector>

size_t hardwareThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

void onWorkers(size_t workers, const std::function<void()>& work) {
  std::vector<std::thread> pool;
  if (workers > 1) pool.reserve(workers - 1);
  for (size_t w = 1; w < workers; w++) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
}

void parallelFor(size_t n, size_t workers, const std::function<void(size_t)>& fn) {
  struct None {};
  parallelFor<None>(n, workers, [&](size_t i, None&) { fn(i); });
}
