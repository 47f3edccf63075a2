#pragma once
// The shared transport: one curl handle per thread (reset, not freed, between
// requests so its connections stay alive), with the process-wide timeouts,
// trust set, proxy-from-environment, redirect limit and name-resolution
// override applied to every request.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class AddressPolicy;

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
  bool freshConnection = false;              // a connection of its own, not one kept from earlier requests
  bool direct = false;                       // no proxy (the launcher's own loopback address)
  // Where the transfer may connect, checked before it starts and for every
  // connection it uses (redirects included); null: anywhere.
  const AddressPolicy* reach = nullptr;
};

struct TransferResult {
  bool transportOk = false;
  bool malformed = false;  // the request could not be built: never retried
  bool refused = false;    // the reach policy refused an address: never retried
  long status = 0;
  std::string error;  // transport or sink error text
  // The final reply's headers in their order, values trimmed (an interim
  // reply's or a followed redirect's are dropped).
  std::vector<std::pair<std::string, std::string>> headers;
};

// Runs one GET on the calling thread's handle.
TransferResult runTransfer(const std::string& url, const TransferOptions& opt, const BodySink& sink);

// Sets up the HTTP library's global state: once, before any other thread
// starts (the first transfer does it too, for programs that start none).
void initTransport();

// The address ref names, read relative to base (ref itself when absolute or
// when either cannot be read as an address).
std::string resolveURL(const std::string& base, const std::string& ref);
