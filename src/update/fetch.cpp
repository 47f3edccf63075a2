/*
 * Makes the two kinds of request the self-update needs, both through runTransfer with a callback
 * that sees each piece of the body as it arrives. fetchDocument collects a bounded body in memory
 * and treats reaching the bound as success. downloadTo streams to a randomly named file while
 * counting and hashing, then returns the path only after transfer, status, size and digest have
 * passed. The timeouts are shared atomics, read once at the start of each request, so a change
 * affects later requests.
 */
#include "update/fetch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>

#include "app/identity.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/strings.h"
#include "net/transport.h"

namespace {
std::atomic<long> gDocumentMs{UpdateTimeouts{}.documentMs};
std::atomic<long> gDownloadMs{UpdateTimeouts{}.downloadMs};

// The generator is one shared static and not thread-safe by itself, hence the lock around each
// draw. The remainder keeps the number to at most ten digits.
std::string randomName() {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lk(mu);
  return strf("tovra_upd_%llu", static_cast<unsigned long long>(rng() % 10000000000ULL));
}

constexpr const char* kTooBig = "body too big";
}  // namespace

void setUpdateTimeouts(const UpdateTimeouts& t) {
  gDocumentMs = t.documentMs;
  gDownloadMs = t.downloadMs;
}
UpdateTimeouts updateTimeouts() { return UpdateTimeouts{gDocumentMs.load(), gDownloadMs.load()}; }

Fetched fetchDocument(const std::string& url, size_t maxBytes) {
  Fetched out;
  TransferOptions opt;
  opt.userAgent = kUserAgentFetch;
  opt.totalTimeoutMs = updateTimeouts().documentMs;
  TransferResult tr = runTransfer(url, opt, [&](long status, const char* data, size_t n, std::string* error) {
    out.status = status;
    if (status != 200) return true;  // the body of a failure is not wanted, but it is short
    // This cannot wrap below zero: the callback stops the transfer as soon as the body reaches
    // maxBytes. With a limit of 100 and 90 bytes held, a piece of 30 adds 10 and ends it.
    size_t room = maxBytes - out.body.size();
    out.body.append(data, std::min(n, room));
    if (n >= room) {
      *error = kTooBig;
      return false;
    }
    return true;
  });
  // The callback sets the status only when body data arrives, so a reply without a body gets it
  // from here.
  if (tr.status) out.status = tr.status;
  // Reading only the head of an over-long body is not a failure.
  out.transportOk = tr.transportOk || tr.error == kTooBig;
  if (!out.transportOk) out.error = tr.error;
  return out;
}

Result<std::string> downloadTo(const std::string& url, int64_t expectSize, const std::string& expectSha256,
                               const std::string& dir) {
  std::string path = joinPath(dir, randomName());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return err(errnoText(errno));
  DigestStream sha(DigestAlgo::SHA256);
  int64_t got = 0;
  bool tooBig = false;
  std::string writeError;
  TransferOptions opt;
  opt.userAgent = kUserAgentFetch;
  opt.totalTimeoutMs = updateTimeouts().downloadMs;
  TransferResult tr = runTransfer(url, opt, [&](long status, const char* data, size_t n, std::string* error) {
    if (status != 200) return true;
    got += static_cast<int64_t>(n);
    // Tested before hashing and writing, so the piece that crosses the limit never reaches the
    // disk: with 1000 expected and 900 received, a piece of 200 makes 1100 and stops the transfer.
    if (expectSize > 0 && got > expectSize) {
      // Much larger than announced: stop now rather than fill the disk.
      tooBig = true;
      *error = "size";
      return false;
    }
    sha.update(data, n);
    if (std::fwrite(data, 1, n, f) != n) {
      writeError = errnoText(errno);
      *error = writeError;
      return false;
    }
    return true;
  });
  // Buffered bytes may be written only at the close, so its result counts as part of the download.
  // The file must also be closed before fail removes it.
  bool closed = std::fclose(f) == 0;
  auto fail = [&](std::string msg) -> Result<std::string> {
    std::error_code ec;
    fs::remove(path, ec);
    return err(std::move(msg));
  };
  // The order of these tests picks the message. A transfer stopped by the callback may also count
  // as a transport failure, so the size case goes first; then no reply at all, a wrong status, and
  // a broken body.
  if (tooBig)
    return fail(
        strf("大小不符: 期望 %lld 实际 %lld 以上", static_cast<long long>(expectSize), static_cast<long long>(got)));
  if (!tr.transportOk && tr.status == 0) return fail("下载失败: " + tr.error);
  if (tr.status != 200) return fail(strf("下载返回状态码 %ld", tr.status));
  if (!tr.transportOk || !closed) return fail("下载中断: " + (writeError.empty() ? tr.error : writeError));
  if (expectSize > 0 && got != expectSize)
    return fail(strf("大小不符: 期望 %lld 实际 %lld", static_cast<long long>(expectSize), static_cast<long long>(got)));
  std::string actual = sha.hex();
  // Hex digits are compared without regard to case, so an upper-case digest in a manifest still
  // matches.
  if (!expectSha256.empty() && !equalsFoldAscii(expectSha256, actual))
    return fail(strf("sha256 校验失败: 期望 %s 实际 %s", expectSha256.c_str(), actual.c_str()));
  // From here the file belongs to the caller, who has to move or delete it.
  return path;
}
