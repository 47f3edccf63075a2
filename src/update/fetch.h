#pragma once
// The two kinds of request of the self-update: a bounded document GET and
// a file download verified as it streams to disk.
#include <cstdint>
#include <string>

#include "base/result.h"

struct Fetched {
  bool transportOk = false;
  long status = 0;
  std::string body;  // at most the limit asked for
  std::string error;
};
// GET url keeping at most maxBytes of the body.
Fetched fetchDocument(const std::string& url, size_t maxBytes);

// Downloads url into a new file in dir in one attempt, checking size and
// SHA-256 as the bytes arrive (the one download under an expectation, see
// net/http.h): a body growing past a known size is cut off at once.
// expectSize <= 0 / empty expectSha256: not checked. The file is deleted on
// every failure.
Result<std::string> downloadTo(const std::string& url, int64_t expectSize, const std::string& expectSha256,
                               const std::string& dir);
