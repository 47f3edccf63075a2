#pragma once
// Download sources (official servers or the BMCLAPI mirror), the worker pool
// and the speed test.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"

// Libraries of the official library server move to the mirror's "/maven"
// tree when mirror is "bmclapi"; every other URL is unchanged.
std::string rewriteLibURL(const std::string& url, const std::string& mirror);
// Address of an asset object by source.
std::string assetURL(const std::string& hash, const std::string& mirror);

// Runs job(0..count-1) on min(max(threads,4),maxWorkers) workers; returns
// when all have finished.
void downloadMany(long long threads, size_t count, const std::function<void(size_t)>& job, int maxWorkers = 16);

struct SpeedResult {
  std::string ID, Name;
  bool Ok = false;
  double Speed = 0;  // KiB/s
  long long MS = 0;
};
Json speedResultJson(const SpeedResult& r);
std::vector<SpeedResult> speedTest();
