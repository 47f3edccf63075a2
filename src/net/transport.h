#pragma once
// The shared transport: one curl handle per thread (reset, not freed, between
// requests so its connections stay alive), with the process-wide timeouts,
// trust set, proxy-from-environment, redirect limit and name-resolution
// override applied to every request.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Body sink: consumes a chunk of the final response; returns false to abort
// (the reason in *error).
using BodySink = std::function<bool(long status, const char* data, size_t n, std::string* error)>;

struct TransferOptions {
  const char* userAgent = "";
  long totalTimeoutMs = 0;            // 0: none
  std::string range;                  // "1000-" for a Range request
  std::string method;                 // empty: GET, or POST when there is a body
  const std::string* body = nullptr;  // request body, sent as it is
  std::vector<std::string> headers;   // extra "Name: value" lines; an Accept here replaces "*/*"
  bool followRedirects = true;
  const std::atomic<bool>* abort = nullptr;  // raised: the transfer ends at once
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
