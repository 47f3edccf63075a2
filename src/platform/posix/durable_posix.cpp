/*
 * Replaces a file by writing a temporary one, syncing it and renaming it over the target, so a
 * crash leaves the old content or the new, never a mix.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/strings.h"
#include "platform/durable.h"

Status writeFileDurable(const std::string& path, std::string_view data, unsigned mode) {
  std::string tmp = asideName(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return err(strf("open %s: %s", tmp.c_str(), errnoText(errno).c_str()));
  auto fail = [&](const char* what) {
    // Built first, since close and unlink may change errno.
    std::string e = strf("%s %s: %s", what, path.c_str(), errnoText(errno).c_str());
    ::close(fd);
    ::unlink(tmp.c_str());
    return err(e);
  };
  for (size_t off = 0; off < data.size();) {
    // write may take fewer bytes than asked: 4 of 10 moves off to 4, and the next call sends 6.
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write");
    off += static_cast<size_t>(n);
  }
  // The umask may have narrowed open's mode, so it is set again; the bytes must reach the disk
  // before the rename exposes them.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail("sync");
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string e = strf("rename %s: %s", path.c_str(), errnoText(errno).c_str());
    ::unlink(tmp.c_str());
    return err(e);
  }
  // The rename lives in the folder: sync it too.
  std::string dir = fs::path(path).parent_path().string();
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}
