#pragma once
// Fetching documents and downloading files over one shared transport
// (libcurl, handles reused per thread so connections stay alive).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/json.h"
#include "base/result.h"

// GET a small document into memory: 3 attempts (waits 400 ms, 1600 ms), no
// retry after a 4xx, 45 s total per attempt. Error text "HTTP %d %s".
Result<std::string> httpGet(const std::string& url);
// httpGet, then decode as JSON.
Status httpGetJSON(const std::string& url, Json& target);

// One request to a service (no retries): the reply's status and whole body.
// Redirects are not followed, so a password or credential in the request
// goes only to the address it was meant for. A reply longer than maxBytes
// is a transport error.
struct ServiceCall {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  const char* userAgent = "";
  long timeoutMs = 0;
  size_t maxBytes = 2 << 20;
  const std::atomic<bool>* abort = nullptr;
};
struct ServiceReply {
  long status = 0;
  std::string body;
};
Result<ServiceReply> callService(const ServiceCall& call);

// What a caller knows of a file: verified while the bytes stream in.
struct Expect {
  std::string sha1;  // empty: not checked
  int64_t size = 0;  // 0: not checked
};

// Called with each chunk's byte count as it is written (progress).
using BytesFn = std::function<void(int64_t)>;

// Downloads url to dest through dest+".part" with Range resume: 3 attempts
// (waits 500 ms, 2000 ms), the ".part" deleted after the last failure. With
// an Expect, a digest or size mismatch deletes the file and counts as a
// failed attempt. One download per destination at a time.
Result<int64_t> httpDownloadTo(const std::string& url, const std::string& dest, const Expect& expect = {},
                               const BytesFn& onBytes = nullptr);
// Downloads made one after another by one worker, their digests checked
// together: each body is held in memory until sixteen are in hand (or 8 MB,
// or flush), then all are hashed side by side (sha1_lanes.h) and the good
// ones written. Each file ends as httpDownloadTo would end it: a failed
// first attempt or a digest mismatch hands the file to httpDownloadTo's
// second and third attempts. Files that cannot be held (no digest or size,
// over 4 MB, a ".part" to resume) and every file on CPUs without the vector
// lanes go straight through httpDownloadTo. done is called once per file, on
// the worker's thread, at the latest by flush or the destructor.
class DownloadBatch {
 public:
  using Done = std::function<void(const Result<int64_t>&)>;
  DownloadBatch();
  ~DownloadBatch();
  DownloadBatch(const DownloadBatch&) = delete;
  DownloadBatch& operator=(const DownloadBatch&) = delete;

  void add(const std::string& url, const std::string& dest, const Expect& expect, Done done);
  void flush();

 private:
  struct Held;
  std::vector<Held> held_;
  int64_t bytes_ = 0;
};

// One attempt into tmp: appends on 206, restarts on 200.
Result<int64_t> httpDownloadResume(const std::string& url, const std::string& tmp, const BytesFn& onBytes = nullptr);

bool needDownload(const std::string& path, const std::string& sha1, int64_t size);
bool existsFile(const std::string& path);
bool existsDir(const std::string& path);
Status copyFile(const std::string& src, const std::string& dst);

// Transport timeouts, injectable so tests of stalls take seconds.
struct NetTimeouts {
  long connectMs = 15000;     // TCP + TLS handshake
  long headerMs = 30000;      // request sent -> response headers
  long fetchTotalMs = 45000;  // whole document fetch
  long stallMs = 60000;       // a download receiving nothing this long is dead
};
void setNetTimeouts(const NetTimeouts& t);
NetTimeouts netTimeouts();
