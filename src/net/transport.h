#pragma once
// The shared transport: one curl handle per thread (reset, not freed, between
// requests so its connections stay alive), with the process-wide timeouts,
// trust set, proxy-from-environment, redirect limit and name-resolution
// override applied to every request.
#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <string>

// Body sink: consumes a chunk of the final response; returns false to abort
// (the reason in *error).
using BodySink = std::function<bool(long status, const char* data, size_t n, std::string* error)>;

struct TransferOptions {
  const char* userAgent = "";
  long totalTimeoutMs = 0;  // 0: none
  std::string range;        // "1000-" for a Range request
};

struct TransferResult {
  bool transportOk = false;
  bool malformed = false;  // the request could not be built: never retried
  long status = 0;
  std::string error;  // transport or sink error text
};

// Runs one GET on the calling thread's handle.
TransferResult runTransfer(const std::string& url, const TransferOptions& opt, const BodySink& sink);

// A fresh handle with the common settings, for clients of their own (the
// speed test); the caller cleans it up.
CURL* newStandaloneHandle(const std::string& url, const char* userAgent, long totalTimeoutMs);
