#pragma once
// Download sources (official servers or the BMCLAPI mirror), the worker pool
// and the speed test.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "net/http.h"

// Libraries of the official library server move to the mirror's "/maven"
// tree when mirror is "bmclapi"; every other URL is unchanged.
std::string rewriteLibURL(const std::string& url, const std::string& mirror);
// Address of an asset object by source.
std::string assetURL(const std::string& hash, const std::string& mirror);

// Workers for a pool: threads raised to 4 and cut to maxWorkers.
int downloadWorkers(long long threads, int maxWorkers = 16);
// Runs job(0..count-1) on min(max(threads,4),maxWorkers) workers; returns
// when all have finished.
void downloadMany(long long threads, size_t count, const std::function<void(size_t)>& job, int maxWorkers = 16);
// downloadMany whose jobs add their files to their worker's DownloadBatch;
// each worker's batch is flushed when the worker runs out of jobs.
void downloadManyBatched(long long threads, size_t count, const std::function<void(size_t, DownloadBatch&)>& job,
                         int maxWorkers = 16);

struct SpeedResult {
  std::string ID, Name;
  bool Ok = false;
  double Speed = 0;  // KiB/s
  long long MS = 0;
};
Json speedResultJson(const SpeedResult& r);

// A source the speed test times.
struct MirrorEntry {
  std::string ID, Name, URL;
};
// The built-in list: the official version list, then the mirror's.
std::vector<MirrorEntry> mirrorEntries();
// Times every entry at once (one thread each), fastest first.
std::vector<SpeedResult> speedTestOf(const std::vector<MirrorEntry>& entries, long timeoutMs = 8000);
std::vector<SpeedResult> speedTest();
// The first reachable known source of results, else current.
std::string chooseMirror(const std::vector<SpeedResult>& results, const std::string& current);

class App;
struct AutoMirrorResult {
  std::vector<SpeedResult> results;
  std::string current;  // the "mirror" setting after the choice
};
// Times both sources and sets "mirror" to the fastest reachable one (kept
// when none is); the settings are saved either way.
AutoMirrorResult autoMirror(App& app);
