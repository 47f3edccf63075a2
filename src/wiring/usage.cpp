/*
 * Keeps the size of one directory behind a mutex that is not held while the tree is walked: a new
 * directory is measured by the caller, a stale one by a detached thread.
 */
#include "wiring/usage.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "base/files.h"

namespace fs = std::filesystem;

int64_t UsageCache::get(const std::string& dir) {
  using clock = std::chrono::steady_clock;
  {
    std::lock_guard lk(mu_);
    if (dir_ == dir) {
      if (!refreshing_ && clock::now() - at_ > std::chrono::seconds(5)) {
        refreshing_ = true;
        // The cache is an App part and lives as long as the process.
        std::thread([this, dir] {
          int64_t v = dirSize(dir);
          std::lock_guard lk2(mu_);
          // Another directory may have taken the cache during the walk; this figure is then
          // dropped.
          if (dir_ == dir) {
            value_ = v;
            at_ = clock::now();
          }
          refreshing_ = false;
        }).detach();
      }
      return value_;
    }
  }
  int64_t v = dirSize(dir);
  std::lock_guard lk(mu_);
  dir_ = dir;
  value_ = v;
  at_ = clock::now();
  return v;
}
