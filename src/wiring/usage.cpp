#include "wiring/usage.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

int64_t dirSize(const std::string& dir) {
  int64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  while (!ec && it != end) {
    std::error_code e2;
    if (it->is_symlink(e2)) {
      // a link adds nothing and is not followed
    } else if (it->is_regular_file(e2)) {
      auto size = it->file_size(e2);
      if (!e2) total += static_cast<int64_t>(size);
    }
    it.increment(ec);
    if (ec) {
      // Skip the entry that failed and keep walking.
      ec.clear();
      if (it == end) break;
    }
  }
  return total;
}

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
