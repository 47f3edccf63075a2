#pragma once
// Fetching documents and downloading files over one shared transport
// (libcurl, handles reused per thread so connections stay alive).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/digest.h"
#include "base/json.h"
#include "base/result.h"

class AddressPolicy;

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
  bool direct = false;                   // no proxy: the launcher's own loopback address
  const AddressPolicy* reach = nullptr;  // an address named by outside content: AddressPolicy::outside()
};
struct ServiceReply {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final reply, names as sent
  // A header's value (name matched without regard to case); "" when absent.
  std::string header(std::string_view name) const;
};
Result<ServiceReply> callService(const ServiceCall& call);

// What a caller knows of a file: verified while the bytes stream in.
struct Expect {
  std::string sha1;    // empty: not checked
  int64_t size = 0;    // 0: not checked; a body growing past it is cut off at once
  std::string sha256;  // empty: not checked; checked in place of sha1 when given
  std::string sha512;  // empty: not checked; checked in place of sha256 and sha1 when given

  Expect() = default;
  Expect(std::string sha1Hex, int64_t bytes) : sha1(std::move(sha1Hex)), size(bytes) {}
  static Expect bySha256(std::string hex, int64_t bytes) {
    Expect e({}, bytes);
    e.sha256 = std::move(hex);
    return e;
  }
  static Expect bySha512(std::string hex, int64_t bytes) {
    Expect e({}, bytes);
    e.sha512 = std::move(hex);
    return e;
  }
};

// Called with each chunk's byte count as it is written (progress).
using BytesFn = std::function<void(int64_t)>;

// The one download under an expectation: one attempt at url into file, the
// bytes hashed and counted as they arrive. Callers add their own policy
// (httpDownloadTo: attempts and resume; the self-update: one fresh try).
struct AttemptOptions {
  bool resume = false;              // a Range from file's length: appends on 206, restarts on 200
  const char* userAgent = nullptr;  // null: the download agent
  long totalTimeoutMs = 0;          // 0: none (the stall timeout still applies)
  BytesFn onBytes = nullptr;
  const AddressPolicy* reach = nullptr;  // where the download may connect; null: anywhere
};
struct DownloadAttempt {
  long status = 0;           // the reply's status; 0: none arrived
  bool transferred = false;  // a 200 or 206 body arrived whole and was written
  std::string error;         // why the transfer or the write failed (empty: it did not)
  bool tooLarge = false;     // cut off, error saying so: the body grew past expect.size
  bool refused = false;      // the reach policy refused the address, error saying so
  int64_t bytes = 0;         // the file's length
  Status mismatch;           // transferred, but not the size or digest expected
};
DownloadAttempt downloadAttempt(const std::string& url, const std::string& file, const Expect& expect,
                                const AttemptOptions& options);

// Downloads url to dest through dest+".part" with Range resume: 3 attempts
// (waits 500 ms, 2000 ms), the ".part" deleted after the last failure. With
// an Expect, a digest or size mismatch deletes the file and counts as a
// failed attempt. One download per destination at a time. With a reach
// policy (addresses named by outside content: AddressPolicy::outside()), an
// address it refuses ends the download at once with its refusal.
Result<int64_t> httpDownloadTo(const std::string& url, const std::string& dest, const Expect& expect = {},
                               const BytesFn& onBytes = nullptr, const AddressPolicy* reach = nullptr);
// Downloads made one after another by one worker. Files of up to 256 KB with
// a known digest and size are received into a buffer the worker keeps,
// hashed as they stream in and written in one piece once their digest is
// right. Where the vector lanes of sha1_lanes.h beat the single-string hash,
// bodies of up to 4 MB are held instead until sixteen are in hand (or 1 MB,
// or flush) and hashed side by side. Each file ends as httpDownloadTo would
// end it: a failed first attempt or a digest mismatch hands the file to
// httpDownloadTo's second and third attempts. Other files (no digest or size,
// larger, a ".part" to resume) go straight through httpDownloadTo. done is
// called once per file, on the worker's thread, at the latest by flush or the
// destructor.
class DownloadBatch {
 public:
  using Done = std::function<void(const Result<int64_t>&)>;
  DownloadBatch();
  // holdForLanes: hold bodies for the lanes whether or not they win here.
  explicit DownloadBatch(bool holdForLanes);
  ~DownloadBatch();
  DownloadBatch(const DownloadBatch&) = delete;
  DownloadBatch& operator=(const DownloadBatch&) = delete;

  void add(const std::string& url, const std::string& dest, const Expect& expect, Done done);
  void flush();

 private:
  struct Held;
  const bool lanes_;
  std::vector<Held> held_;
  int64_t bytes_ = 0;
  std::vector<std::string> spare_;  // bodies of written files, for the next ones
  std::string body_;
  Sha1Stream sha1_;
};

// One attempt into tmp: appends on 206, restarts on 200.
Result<int64_t> httpDownloadResume(const std::string& url, const std::string& tmp, const BytesFn& onBytes = nullptr);

bool needDownload(const std::string& path, const std::string& sha1, int64_t size);
bool existsFile(const std::string& path);
bool existsDir(const std::string& path);
Status copyFile(const std::string& src, const std::string& dst);
