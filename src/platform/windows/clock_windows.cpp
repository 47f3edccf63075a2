/*
 * Formats local times, and polls sockets through WSAPoll, copying the results back to the entries
 * by index.
 */
#include <winsock2.h>

#include "platform/clock.h"
#include "platform/sockets.h"

std::string formatLocalTime(std::time_t t, const char* fmt) {
  std::tm tm{};
  if (localtime_s(&tm, &t) != 0) return {};
  char buf[64];
  // strftime returns 0 when the text does not fit buf, which gives an empty string.
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

bool waitSockets(std::vector<SocketWait>& socks, int timeoutMs) {
  std::vector<WSAPOLLFD> fds;
  for (const auto& s : socks)
    fds.push_back(WSAPOLLFD{static_cast<SOCKET>(s.fd),
                            static_cast<SHORT>((s.wantRead ? POLLRDNORM : 0) | (s.wantWrite ? POLLWRNORM : 0)), 0});
  int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
  if (n <= 0) return false;
  for (size_t i = 0; i < socks.size(); i++) {
    // A hang-up or error counts as readable so that the caller's next read can report it.
    socks[i].readable = fds[i].revents & (POLLRDNORM | POLLHUP | POLLERR);
    socks[i].writable = fds[i].revents & (POLLWRNORM | POLLERR);
  }
  return true;
}
