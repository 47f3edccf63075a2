/*
 * Keeps the play history in a JSON file and holds no copy in memory: each call reads the whole
 * file again, and each change writes it back. A launch appends an entry with end 0, and the exit
 * fills in that entry's end and duration. The Locked helpers expect the caller to hold mu_, which
 * is not recursive.
 */
#include "launch/history.h"

#include "base/files.h"

Json historyEntryJson(const HistoryEntry& e) {
  return Json{{"version", e.Version}, {"player", e.Player}, {"start", e.Start}, {"end", e.End}, {"seconds", e.Seconds}};
}

void PlayHistory::setFile(std::string file) {
  std::lock_guard lk(mu_);
  file_ = std::move(file);
}

std::vector<HistoryEntry> PlayHistory::loadLocked() const {
  std::vector<HistoryEntry> list;
  auto text = readFile(file_);
  // A file that cannot be read or is not an array counts as an empty history.
  if (!text.ok()) return list;
  auto j = parseJson(text.value());
  if (!j.ok() || !j->is_array()) return list;
  for (const Json& item : j.value()) {
    if (!item.is_object()) return {};
    list.push_back(HistoryEntry{jStr(item, "version"), jStr(item, "player"), jInt(item, "start"), jInt(item, "end"),
                                jInt(item, "seconds")});
  }
  return list;
}

void PlayHistory::saveLocked(const std::vector<HistoryEntry>& list) const {
  Json arr = Json::array();
  for (const auto& e : list) arr.push_back(historyEntryJson(e));
  (void)writeFileAtomic(file_, dumpIndented(arr), 0644);
}

void PlayHistory::recordLaunch(const std::string& version, const std::string& player, int64_t startMs) {
  std::lock_guard lk(mu_);
  auto list = loadLocked();
  list.push_back(HistoryEntry{version, player, startMs, 0, 0});
  // With 201 entries, end minus 200 points at index 1, so just the oldest goes.
  if (list.size() > kHistoryLimit) list.erase(list.begin(), list.end() - kHistoryLimit);
  saveLocked(list);
}

void PlayHistory::recordExit(const std::string& version, int64_t endMs) {
  std::lock_guard lk(mu_);
  auto list = loadLocked();
  // Searches from the newest entry for one still open. A start of 1000 and an end of 62500 give 61
  // seconds; without a match nothing is written.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->Version != version || it->End != 0) continue;
    it->End = endMs;
    it->Seconds = (endMs - it->Start) / 1000;
    saveLocked(list);
    return;
  }
}

std::vector<HistoryEntry> PlayHistory::load() const {
  std::lock_guard lk(mu_);
  return loadLocked();
}

std::vector<HistoryEntry> PlayHistory::recent(size_t n) const {
  auto list = load();
  std::vector<HistoryEntry> out(list.rbegin(), list.rend());
  if (out.size() > n) out.resize(n);
  return out;
}

int64_t PlayHistory::totalPlaySeconds() const {
  int64_t total = 0;
  // Open entries hold 0 seconds, and a clock set back can give a negative duration; neither
  // counts.
  for (const auto& e : load())
    if (e.Seconds > 0) total += e.Seconds;
  return total;
}
