/*
 * Makes the self-update's requests under the time limits from waits(): fetchDocument collects a
 * short body in memory, downloadTo leaves a checked file on disk.
 */
#include "update/fetch.h"

#include <algorithm>

#include "app/identity.h"
#include "app/waits.h"
#include "base/files.h"
#include "base/strings.h"
#include "net/http.h"
#include "net/transport.h"

namespace {
constexpr const char* kTooBig = "body too big";
}  // namespace

Fetched fetchDocument(const std::string& url, size_t maxBytes) {
  Fetched out;
  TransferOptions opt;
  opt.userAgent = kUserAgentFetch;
  opt.totalTimeoutMs = waits().updateDocumentMs;
  TransferResult tr = runTransfer(url, opt, [&](long status, const char* data, size_t n, std::string* error) {
    out.status = status;
    if (status != 200) return true;  // the body of a failure is not wanted, but it is short
    // room cannot wrap, since the transfer is stopped as soon as the limit is reached. With a
    // limit of 65536 and 60000 bytes held, a chunk of 8000 adds 5536 and ends it.
    size_t room = maxBytes - out.body.size();
    out.body.append(data, std::min(n, room));
    if (n >= room) {
      *error = kTooBig;
      return false;
    }
    return true;
  });
  if (tr.status) out.status = tr.status;
  // Reading only the head of an over-long body is not a failure.
  out.transportOk = tr.transportOk || tr.error == kTooBig;
  if (!out.transportOk) out.error = tr.error;
  return out;
}

Result<std::string> downloadTo(const std::string& url, int64_t expectSize, const std::string& expectSha256,
                               const std::string& dir) {
  TempFile file(asideName(joinPath(dir, "download")));
  DownloadAttempt a =
      downloadAttempt(url, file.path(), Expect::bySha256(expectSha256, std::max<int64_t>(expectSize, 0)),
                      {.userAgent = kUserAgentFetch, .totalTimeoutMs = waits().updateDownloadMs});
  // The order of these tests picks the most telling message: too large, no response at all, wrong
  // status, cut short, then a size or digest mismatch.
  if (a.tooLarge) return err(a.error);
  if (!a.error.empty() && a.status == 0) return err("下载失败: " + a.error);
  if (a.status != 200) return err(strf("下载返回状态码 %ld", a.status));
  if (!a.transferred) return err("下载中断: " + a.error);
  if (!a.mismatch.ok()) return a.mismatch.error();
  std::string path = file.path();
  // Without the release, TempFile would delete the finished file on leaving scope.
  file.release();
  return path;
}
