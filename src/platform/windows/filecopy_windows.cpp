/*
 * Copies a file in pieces of up to 1 MiB, offers each to an optional sink and returns the number
 * of bytes copied.
 */
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "platform/filecopy.h"

namespace {
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
}  // namespace

// Plain reads and writes: the sink sees each piece as it is written.
Result<int64_t> copyFileData(const std::string& src, const std::string& dst, const CopySink& sink) {
  FilePtr in(std::fopen(src.c_str(), "rb"));
  if (!in) return err(strf("open %s: %s", src.c_str(), errnoText(errno).c_str()));
  std::error_code ec;
  // Opening with "wb" would follow a link and truncate the file it points at, so the link itself
  // is removed first.
  if (fs::is_symlink(fs::symlink_status(dst, ec))) fs::remove(dst, ec);
  FilePtr out(std::fopen(dst.c_str(), "wb"));
  if (!out) return err(strf("open %s: %s", dst.c_str(), errnoText(errno).c_str()));
  std::vector<char> buf(size_t(1) << 20);
  int64_t total = 0;
  for (;;) {
    size_t n = std::fread(buf.data(), 1, buf.size(), in.get());
    // Zero means end of file or a read error; ferror after the loop tells them apart.
    if (n == 0) break;
    if (std::fwrite(buf.data(), 1, n, out.get()) != n)
      return err(strf("write %s: %s", dst.c_str(), errnoText(errno).c_str()));
    if (sink) sink(buf.data(), n);
    total += static_cast<int64_t>(n);
  }
  if (std::ferror(in.get())) return err(strf("read %s: %s", src.c_str(), errnoText(errno).c_str()));
  // The close flushes buffered bytes, so a write error may show only here. release() keeps the
  // deleter from closing twice.
  if (std::fclose(out.release()) != 0) return err(strf("write %s: %s", dst.c_str(), errnoText(errno).c_str()));
  return total;
}
