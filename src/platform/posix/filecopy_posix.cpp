#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "platform/filecopy.h"

#ifdef __linux__
#include <linux/fs.h>
#endif

namespace {

constexpr size_t kChunk = size_t(1) << 20;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

Error ioError(const char* what, const std::string& path) {
  return err(strf("%s %s: %s", what, path.c_str(), errnoText(errno).c_str()));
}

// The rest of the file by reads and writes, from the current offsets.
Result<int64_t> copyPlain(int in, int out, const std::string& src, const std::string& dst) {
  std::vector<char> buf(kChunk);
  int64_t total = 0;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ioError("read", src);
    if (n == 0) return total;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return ioError("write", dst);
      done += w;
    }
    total += n;
  }
}

// The whole file inside the kernel: a clone of the blocks where the file
// system shares them, else copy_file_range; plain copying where neither is
// supported (other file systems, old kernels).
Result<int64_t> copyKernel(int in, int out, const std::string& src, const std::string& dst) {
#ifdef __linux__
  struct stat st {};
  if (::fstat(in, &st) == 0 && ::ioctl(out, FICLONE, in) == 0) return static_cast<int64_t>(st.st_size);
  int64_t total = 0;
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && total == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
    if (n < 0) return ioError("copy", dst);
    if (n == 0) return total;
    total += n;
  }
#endif
  return copyPlain(in, out, src, dst);
}

// Hands the copied bytes of out to sink, read back through one buffer (a
// mapping would cost a page fault per page, which on some machines takes
// longer than the read).
Status feedBack(int out, int64_t size, const std::string& dst, const CopySink& sink) {
  if (size <= 0) return {};
  auto len = static_cast<size_t>(size);
  thread_local std::vector<char> buf(kChunk);  // one per thread, for every file
  for (size_t at = 0; at < len;) {
    ssize_t n = ::pread(out, buf.data(), std::min(kChunk, len - at), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ioError("read", dst);
    sink(buf.data(), static_cast<size_t>(n));
    at += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

Result<int64_t> copyFileData(const std::string& src, const std::string& dst, const CopySink& sink) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return ioError("open", src);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return ioError("stat", src);
  if (!S_ISREG(st.st_mode)) return err(strf("copy %s: not a regular file", src.c_str()));
  // Read back when there is a sink, hence read and write.
  int flags = (sink ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(dst.c_str(), flags, 0644);
  if (fd < 0 && errno == ELOOP && ::unlink(dst.c_str()) == 0) fd = ::open(dst.c_str(), flags, 0644);
  Fd out(fd);
  if (out.fd < 0) return ioError("open", dst);
  auto n = copyKernel(in.fd, out.fd, src, dst);
  if (!n.ok()) return n;
  if (sink) {
    if (Status s = feedBack(out.fd, *n, dst, sink); !s.ok()) return s.error();
  }
  int fdOut = out.fd;
  out.fd = -1;
  if (::close(fdOut) != 0) return ioError("write", dst);
  return n;
}
