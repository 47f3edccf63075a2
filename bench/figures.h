#pragma once
// Median and 99th percentile of a run of timings (milliseconds).
#include <algorithm>
#include <vector>

struct Figures {
  double median, p99;
};

inline Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}
