/*
 * Formats local time with the reentrant localtime_r and waits on a set of sockets with poll.
 */
#include <poll.h>

#include "platform/clock.h"
#include "platform/sockets.h"

std::string formatLocalTime(std::time_t t, const char* fmt) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  char buf[64];
  // strftime returns 0 when the text does not fit in buf, so the result is then empty.
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

bool waitSockets(std::vector<SocketWait>& socks, int timeoutMs) {
  std::vector<pollfd> fds;
  for (const auto& s : socks)
    fds.push_back(
        pollfd{static_cast<int>(s.fd), static_cast<short>((s.wantRead ? POLLIN : 0) | (s.wantWrite ? POLLOUT : 0)), 0});
  int n = ::poll(fds.data(), fds.size(), timeoutMs);
  // On a timeout or an error the flags in socks keep their old values.
  if (n <= 0) return false;
  for (size_t i = 0; i < socks.size(); i++) {
    socks[i].readable = fds[i].revents & (POLLIN | POLLHUP | POLLERR);
    socks[i].writable = fds[i].revents & (POLLOUT | POLLERR);
  }
  return true;
}
