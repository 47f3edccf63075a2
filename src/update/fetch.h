#pragma once
// The two kinds of request of the self-update: a bounded document GET and
// a file download verified as it streams to disk.
#include <cstdint>
#include <string>

#include "base/result.h"

struct UpdateTimeouts {
  long documentMs = 10000;   // pointer and manifest, each
  long downloadMs = 300000;  // one whole file
};
// Tests shorten these to exercise a server that hangs.
void setUpdateTimeouts(const UpdateTimeouts& t);
UpdateTimeouts updateTimeouts();

struct Fetched {
  bool transportOk = false;
  long status = 0;
  std::string body;  // at most the limit asked for
  std::string error;
};
// GET url keeping at most maxBytes of the body.
Fetched fetchDocument(const std::string& url, size_t maxBytes);

// Downloads url into a new file in dir (named "tovra_upd_<random>"), checking
// size and SHA-256 as the bytes arrive: a body growing past a known size is
// cut off at once. expectSize <= 0 / empty expectSha256: not checked. The
// file is deleted on every failure.
Result<std::string> downloadTo(const std::string& url, int64_t expectSize, const std::string& expectSha256,
                               const std::string& dir);
