#pragma once
// The cached usage figure of the game directory that
// the state poll reads without walking the tree each time.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/files.h"

class UsageCache {
 public:
  // The last figure for dir; a stale figure is refreshed in the background,
  // the first figure for a directory is computed at once.
  int64_t get(const std::string& dir);

 private:
  std::mutex mu_;
  std::string dir_;
  int64_t value_ = 0;
  std::chrono::steady_clock::time_point at_;
  bool refreshing_ = false;
};
