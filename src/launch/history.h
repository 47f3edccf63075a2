#pragma once
// The play history ("history.json"): one entry per launch, closed when the
// game ends, newest 200 kept.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"

struct HistoryEntry {
  std::string Version;
  std::string Player;
  int64_t Start = 0;
  int64_t End = 0;
  int64_t Seconds = 0;
};

Json historyEntryJson(const HistoryEntry& e);

inline constexpr size_t kHistoryLimit = 200;

// Each update (read, change, write) runs as one step under the history's
// own lock, so an exit and a new launch at the same moment lose nothing.
class PlayHistory {
 public:
  explicit PlayHistory(std::string file = {}) : file_(std::move(file)) {}
  void setFile(std::string file);

  void recordLaunch(const std::string& version, const std::string& player, int64_t startMs);
  void recordExit(const std::string& version, int64_t endMs);
  std::vector<HistoryEntry> load() const;
  // Newest first.
  std::vector<HistoryEntry> recent(size_t n) const;
  int64_t totalPlaySeconds() const;

 private:
  std::vector<HistoryEntry> loadLocked() const;
  void saveLocked(const std::vector<HistoryEntry>& list) const;
  mutable std::mutex mu_;
  std::string file_;
};
