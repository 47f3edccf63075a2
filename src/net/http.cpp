#include "net/http.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "app/identity.h"
#include "app/waits.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/strings.h"
#include "net/sha1_lanes.h"
#include "net/transport.h"

namespace {

// Every network retry of the launcher: a few attempts with a wait growing as
// the square of the attempt number.
struct RetryPolicy {
  int attempts;
  long unitMs;
  void waitBefore(int attempt) const {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(attempt * attempt * unitMs));
  }
};
constexpr RetryPolicy kFetchRetry{3, 400};
constexpr RetryPolicy kDownloadRetry{3, 500};

std::string statusError(long status, const std::string& url) { return strf("HTTP %ld %s", status, url.c_str()); }

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

int64_t sizeOf(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(n);
}

// The file being written by one attempt. It is opened when the first byte
// of a 200 or 206 body arrives, so an error reply never touches it.
class PartWriter {
 public:
  PartWriter(std::string tmp, int64_t have, int64_t maxBytes, DigestStream* hasher, const BytesFn& onBytes)
      : tmp_(std::move(tmp)), have_(have), max_(maxBytes), hasher_(hasher), onBytes_(onBytes) {}

  bool write(long status, const char* data, size_t n, std::string* error) {
    if (status != 200 && status != 206) return true;  // error body: discarded
    if (!f_ && !open(status, error)) return false;
    int64_t after = total(status) + static_cast<int64_t>(n);
    if (max_ > 0 && after > max_) {
      // Longer than it should be: stopped now rather than filling the disk.
      tooLarge_ = true;
      *error = strf("大小不符: 期望 %lld 实际 %lld 以上", static_cast<long long>(max_), static_cast<long long>(after));
      return false;
    }
    if (std::fwrite(data, 1, n, f_.get()) != n) {
      *error = errnoText(errno);
      return false;
    }
    if (hasher_) hasher_->update(data, n);
    written_ += static_cast<int64_t>(n);
    if (onBytes_) onBytes_(static_cast<int64_t>(n));
    return true;
  }

  // Ends the attempt; a flush error is a write error.
  Status finish(long status) {
    std::string e;
    if (!f_ && (status == 200 || status == 206) && !open(status, &e)) return err(e);
    std::FILE* f = f_.release();
    if (f && std::fclose(f) != 0) return err(errnoText(errno));
    return {};
  }

  int64_t total(long status) const { return status == 206 ? have_ + written_ : written_; }
  bool tooLarge() const { return tooLarge_; }

 private:
  bool open(long status, std::string* error) {
    if (status == 200) {
      f_.reset(std::fopen(tmp_.c_str(), "wb"));
      if (hasher_) hasher_->reset();
    } else {
      // Append to what is there, without creating it.
      f_.reset(std::fopen(tmp_.c_str(), "r+b"));
      if (f_ && std::fseek(f_.get(), 0, SEEK_END) != 0) f_.reset();
      if (f_ && hasher_) {
        hasher_->reset();
        if (auto st = hashFileInto(tmp_, *hasher_, have_); !st.ok()) {
          *error = st.msg();
          f_.reset();
          return false;
        }
      }
    }
    if (!f_) {
      *error = errnoText(errno);
      return false;
    }
    // Chunks arrive in large blocks already: write them straight through.
    std::setvbuf(f_.get(), nullptr, _IONBF, 0);
    return true;
  }

  std::string tmp_;
  int64_t have_, max_;
  DigestStream* hasher_;
  const BytesFn& onBytes_;
  FilePtr f_;
  int64_t written_ = 0;
  bool tooLarge_ = false;
};

// The digest an expectation names; hex empty: none.
struct ExpectedDigest {
  DigestAlgo algo;
  const char* label;  // as the mismatch message names it
  std::string hex;    // lower case
};
ExpectedDigest expectedDigest(const Expect& expect) {
  if (!expect.sha512.empty()) return {DigestAlgo::SHA512, "sha512", toLowerAscii(expect.sha512)};
  if (!expect.sha256.empty()) return {DigestAlgo::SHA256, "sha256", toLowerAscii(expect.sha256)};
  return {DigestAlgo::SHA1, "SHA-1", toLowerAscii(expect.sha1)};
}

// One lock per destination path, dropped when its last holder leaves.
class PathLocks {
 public:
  struct Held {
    PathLocks* owner;
    std::string key;
    std::shared_ptr<std::mutex> mu;
    ~Held() {
      mu->unlock();
      owner->release(key);
    }
  };

  std::unique_ptr<Held> acquire(const std::string& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(path), ec);
    std::string key = (ec ? fs::path(path) : abs).lexically_normal().string();
    std::shared_ptr<std::mutex> mu;
    {
      std::lock_guard lk(mu_);
      auto& e = map_[key];
      if (!e.first) e.first = std::make_shared<std::mutex>();
      e.second++;
      mu = e.first;
    }
    mu->lock();
    return std::unique_ptr<Held>(new Held{this, key, mu});
  }

 private:
  void release(const std::string& key) {
    std::lock_guard lk(mu_);
    auto it = map_.find(key);
    if (it != map_.end() && --it->second.second == 0) map_.erase(it);
  }
  std::mutex mu_;
  std::unordered_map<std::string, std::pair<std::shared_ptr<std::mutex>, int>> map_;
};

PathLocks& destLocks() {
  static PathLocks* p = new PathLocks;
  return *p;
}

void removeQuiet(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

Result<std::string> httpGet(const std::string& url) {
  std::string last;
  for (int i = 0; i < kFetchRetry.attempts; i++) {
    kFetchRetry.waitBefore(i);
    std::string body;
    TransferOptions opt;
    opt.userAgent = kUserAgentFetch;
    opt.totalTimeoutMs = waits().fetchTotalMs;
    TransferResult r = runTransfer(url, opt, [&](long status, const char* d, size_t n, std::string*) {
      if (status == 200) body.append(d, n);
      return true;
    });
    if (!r.transportOk) {
      if (r.malformed) return err(r.error);
      last = r.error;
      continue;
    }
    if (r.status == 200) return body;
    last = statusError(r.status, url);
    if (r.status >= 400 && r.status <= 499) return err(last);
  }
  return err(last);
}

Status httpGetJSON(const std::string& url, Json& target) {
  auto body = httpGet(url);
  if (!body.ok()) return body.error();
  auto j = parseJson(*body);
  if (!j.ok()) return j.error();
  target = std::move(*j);
  return {};
}

Result<ServiceReply> callService(const ServiceCall& call) {
  ServiceReply reply;
  TransferOptions opt;
  opt.userAgent = call.userAgent;
  opt.totalTimeoutMs = call.timeoutMs;
  opt.method = call.method;
  opt.headers = call.headers;
  opt.followRedirects = false;
  opt.abort = call.abort;
  opt.direct = call.direct;
  opt.reach = call.reach;
  if (call.method != "GET") opt.body = &call.body;
  TransferResult r = runTransfer(call.url, opt, [&](long, const char* d, size_t n, std::string* e) {
    if (reply.body.size() + n > call.maxBytes) {
      *e = strf("reply larger than %zu bytes", call.maxBytes);
      return false;
    }
    reply.body.append(d, n);
    return true;
  });
  if (!r.transportOk) return err(r.error);
  reply.status = r.status;
  reply.headers = std::move(r.headers);
  return reply;
}

std::string ServiceReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsFoldAscii(k, name)) return v;
  return {};
}

DownloadAttempt downloadAttempt(const std::string& url, const std::string& file, const Expect& expect,
                                const AttemptOptions& options) {
  DownloadAttempt a;
  int64_t have = options.resume ? std::max<int64_t>(sizeOf(file), 0) : 0;
  ExpectedDigest want = expectedDigest(expect);
  DigestStream hasher(want.algo);
  PartWriter part(file, have, expect.size, want.hex.empty() ? nullptr : &hasher, options.onBytes);
  TransferOptions opt;
  opt.userAgent = options.userAgent ? options.userAgent : kUserAgentDownload;
  opt.totalTimeoutMs = options.totalTimeoutMs;
  opt.reach = options.reach;
  if (have > 0) opt.range = strf("%lld-", static_cast<long long>(have));
  TransferResult r = runTransfer(
      url, opt, [&](long status, const char* d, size_t n, std::string* e) { return part.write(status, d, n, e); });
  a.status = r.status;
  a.refused = r.refused;
  a.tooLarge = part.tooLarge();
  Status closed = part.finish(r.transportOk ? r.status : 0);
  a.bytes = part.total(r.status);
  if (!r.transportOk) {
    a.error = r.error;
  } else if (a.status == 200 || a.status == 206) {
    if (!closed.ok()) {
      a.error = closed.msg();
    } else {
      a.transferred = true;
      if (expect.size > 0 && a.bytes != expect.size) {
        a.mismatch = err(strf("大小不符: 期望 %lld 实际 %lld", static_cast<long long>(expect.size),
                              static_cast<long long>(a.bytes)));
      } else if (!want.hex.empty()) {
        if (std::string got = hasher.hex(); got != want.hex)
          a.mismatch = err(strf("%s 校验失败: 期望 %s 实际 %s", want.label, want.hex.c_str(), got.c_str()));
      }
    }
  }
  return a;
}

Result<int64_t> httpDownloadResume(const std::string& url, const std::string& tmp, const BytesFn& onBytes) {
  DownloadAttempt a = downloadAttempt(url, tmp, {}, {.resume = true, .onBytes = onBytes});
  if (!a.error.empty()) return err(a.error);
  if (!a.transferred) return err(statusError(a.status, url));
  return a.bytes;
}

namespace {

Status makeParentDirs(const std::string& dest) {
  std::string dir = fs::path(dest).parent_path().string();
  return dir.empty() ? Status{} : makeDirs(dir);
}

// httpDownloadTo from its attempt number first on (0 to 2).
Result<int64_t> downloadAttempts(const std::string& url, const std::string& dest, const Expect& expect,
                                 const BytesFn& onBytes, int first, const AddressPolicy* reach) {
  if (auto st = makeParentDirs(dest); !st.ok()) return st.error();
  auto held = destLocks().acquire(dest);
  const std::string tmp = dest + ".part";
  const ExpectedDigest want = expectedDigest(expect);
  std::string last;
  for (int i = first; i < kDownloadRetry.attempts; i++) {
    kDownloadRetry.waitBefore(i);
    // A ".part" as long as the file would only earn a refused range: check
    // it in place instead.
    int64_t have = sizeOf(tmp);
    if (expect.size > 0 && have >= expect.size) {
      bool good = have == expect.size;
      if (good && !want.hex.empty()) {
        DigestStream hasher(want.algo);
        good = hashFileInto(tmp, hasher).ok() && hasher.hex() == want.hex;
      }
      if (good) {
        std::error_code ec;
        fs::rename(tmp, dest, ec);
        if (!ec) return have;
      }
      removeQuiet(tmp);
    }
    DownloadAttempt a = downloadAttempt(url, tmp, expect, {.resume = true, .onBytes = onBytes, .reach = reach});
    if (a.refused) {
      removeQuiet(tmp);
      return err(a.error, ErrorKind::Refused);
    }
    if (a.tooLarge) removeQuiet(tmp);  // a longer file is wrong
    if (!a.error.empty()) {
      last = a.error;
      continue;
    }
    if (!a.transferred) {
      last = statusError(a.status, url);
      continue;
    }
    if (!a.mismatch.ok()) {
      last = a.mismatch.msg();
      // A short file may still be resumed; wrong bytes are not kept.
      if (a.bytes >= expect.size || expect.size <= 0) removeQuiet(tmp);
      continue;
    }
    std::error_code ec;
    fs::rename(tmp, dest, ec);
    if (ec) {
      last = ec.message();
      continue;
    }
    return a.bytes;
  }
  removeQuiet(tmp);
  return err(last);
}

}  // namespace

Result<int64_t> httpDownloadTo(const std::string& url, const std::string& dest, const Expect& expect,
                               const BytesFn& onBytes, const AddressPolicy* reach) {
  return downloadAttempts(url, dest, expect, onBytes, 0, reach);
}

namespace {

// Creates path, which must not exist yet (nor be a link), and writes data
// with one write; a failed write removes the file again.
bool writeNewFile(const std::string& path, std::string_view data) {
  std::FILE* f = std::fopen(path.c_str(), "wbx");
  if (!f) return false;
  std::setvbuf(f, nullptr, _IONBF, 0);
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) removeQuiet(path);
  return ok;
}

// A checked body. A new file is written in place: a process killed during
// the write leaves it short, and every reader of the files batches write
// checks their size. One that is there already is replaced whole.
Status writeBody(const std::string& dest, std::string_view body) {
  if (writeNewFile(dest, body)) return {};
  return writeFileAtomic(dest, body);
}

}  // namespace

struct DownloadBatch::Held {
  std::string url, dest;
  Expect expect;
  std::string body;
  std::unique_ptr<PathLocks::Held> lock;
  Done done;
};

DownloadBatch::DownloadBatch() : DownloadBatch(sha1LanesWin()) {}
DownloadBatch::DownloadBatch(bool holdForLanes) : lanes_(holdForLanes) {}
DownloadBatch::~DownloadBatch() { flush(); }

void DownloadBatch::add(const std::string& url, const std::string& dest, const Expect& expect, Done done) {
  // Larger files stream to their ".part"; the buffers kept per worker stay small.
  const int64_t holdMax = lanes_ ? 4 << 20 : 256 << 10;
  // What cannot be checked here, or has a ".part" to resume, goes the usual way.
  if (expect.sha1.size() != 40 || !expect.sha256.empty() || !expect.sha512.empty() || expect.size <= 0 ||
      expect.size > holdMax || existsFile(dest + ".part"))
    return done(httpDownloadTo(url, dest, expect));
  if (auto st = makeParentDirs(dest); !st.ok()) return done(st.error());
  // A destination held already is written before it is fetched again.
  if (std::any_of(held_.begin(), held_.end(), [&](const Held& h) { return h.dest == dest; })) flush();
  Held h{url, dest, expect, {}, destLocks().acquire(dest), std::move(done)};
  // Bodies go into buffers used again and again: a fresh one per file costs
  // page faults on every byte.
  if (lanes_) {
    if (!spare_.empty()) {
      h.body = std::move(spare_.back());
      spare_.pop_back();
    }
  } else {
    h.body = std::move(body_);
    sha1_.reset();
  }
  h.body.clear();
  h.body.reserve(static_cast<size_t>(expect.size));
  TransferOptions opt;
  opt.userAgent = kUserAgentDownload;
  TransferResult r = runTransfer(url, opt, [&](long status, const char* d, size_t n, std::string*) {
    if (status != 200) return true;                                          // error body: discarded
    if (h.body.size() + n > static_cast<size_t>(expect.size)) return false;  // longer than it should be
    h.body.append(d, n);
    if (!lanes_) sha1_.update(d, n);
    return true;
  });
  const bool whole = r.transportOk && r.status == 200 && static_cast<int64_t>(h.body.size()) == expect.size;
  if (lanes_ && whole) {
    bytes_ += expect.size;
    held_.push_back(std::move(h));
    if (held_.size() >= 16 || bytes_ >= (1 << 20)) flush();
    return;
  }
  // Checked as it streamed in: a good body is written at once, in one piece.
  const bool good = whole && !lanes_ && sha1_.hex() == toLowerAscii(expect.sha1);
  Status written = good ? writeBody(dest, h.body) : Status{};
  if (lanes_)
    spare_.push_back(std::move(h.body));
  else
    body_ = std::move(h.body);
  h.lock.reset();
  // The first attempt failed: the usual attempts take over from the second.
  if (!good) return h.done(downloadAttempts(url, dest, expect, nullptr, 1, nullptr));
  if (!written.ok()) return h.done(written.error());
  h.done(expect.size);
}

void DownloadBatch::flush() {
  if (held_.empty()) return;
  std::vector<std::string_view> bodies;
  for (const auto& h : held_) bodies.push_back(h.body);
  std::vector<std::string> digests = sha1HexMany(bodies);
  std::vector<Held> held = std::move(held_);
  held_.clear();
  bytes_ = 0;
  for (size_t i = 0; i < held.size(); i++) {
    Held& h = held[i];
    if (digests[i] == toLowerAscii(h.expect.sha1)) {
      Status written = writeBody(h.dest, h.body);
      spare_.push_back(std::move(h.body));
      h.lock.reset();
      if (written.ok())
        h.done(h.expect.size);
      else
        h.done(written.error());
      continue;
    }
    spare_.push_back(std::move(h.body));
    h.lock.reset();
    h.done(downloadAttempts(h.url, h.dest, h.expect, nullptr, 1, nullptr));
  }
}

bool needDownload(const std::string& path, const std::string& sha1, int64_t size) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return true;
  if (!fs::is_regular_file(st)) return true;
  if (size > 0) {
    auto n = fs::file_size(path, ec);
    if (ec || static_cast<int64_t>(n) != size) return true;
  }
  if (sha1.empty()) return false;
  auto got = fileSHA1(path);
  if (!got.ok()) return true;
  return !equalsFoldAscii(*got, sha1);
}

bool existsFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

bool existsDir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

Status copyFile(const std::string& src, const std::string& dst) {
  FilePtr in(std::fopen(src.c_str(), "rb"));
  if (!in) return err(errnoText(errno));
  FilePtr out(std::fopen(dst.c_str(), "wb"));
  if (!out) return err(errnoText(errno));
  std::vector<char> buf(1 << 20);
  for (;;) {
    size_t got = std::fread(buf.data(), 1, buf.size(), in.get());
    if (got && std::fwrite(buf.data(), 1, got, out.get()) != got) return err(errnoText(errno));
    if (got < buf.size()) {
      if (std::ferror(in.get())) return err(errnoText(errno));
      break;
    }
  }
  if (std::fflush(out.get()) != 0) return err(errnoText(errno));
  return {};
}
