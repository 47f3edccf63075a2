/*
 * Runs an IPv4 listener and the connections taken from it. acceptTcp hands out non-blocking
 * sockets, and recvSome and sendAll build on that: they try the call first and wait in poll only
 * when it would block. Handles are bare descriptors, so the caller must end each one exactly once,
 * with closeSocket or lingerClose.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>

#include "platform/sockets.h"

SocketHandle listenTcp(const std::string& host, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return kNoSocket;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  return fd;
}

SocketHandle acceptTcp(SocketHandle listener, bool* exhausted) {
  *exhausted = false;
  for (;;) {
    // Both flags are set as the descriptor is created, leaving no gap in which a program started
    // by another thread could inherit it.
    int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      return fd;
    }
    // A connection reset before it was taken is no reason to stop serving,
    // nor is a shortage of descriptors, which the caller deals with.
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) *exhausted = true;
    return kNoSocket;
  }
}

long recvSome(SocketHandle s, char* buf, size_t len, int timeoutMs) {
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(s), buf, len, 0);
    // Zero is the peer's orderly close and equals kSockClosed.
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return kSockError;
    pollfd p{static_cast<int>(s), POLLIN, 0};
    // timeoutMs bounds each wait, not the whole call. A hang-up or socket error also ends the
    // wait, and the next recv reports it.
    int r = ::poll(&p, 1, timeoutMs);
    if (r == 0) return kSockTimeout;
    if (r < 0 && errno != EINTR) return kSockError;
  }
}

bool sendAll(SocketHandle s, std::string_view data, int timeoutMs) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would by default end the process.
    ssize_t n = ::send(static_cast<int>(s), data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      // If 4000 of 10000 bytes were taken, 6000 remain for the next round, whose wait starts
      // afresh.
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{static_cast<int>(s), POLLOUT, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
  }
  return true;
}

bool peerGone(SocketHandle s) {
  char c;
  // MSG_PEEK leaves the byte queued for the next recvSome. While unread input is queued, the peer
  // counts as present even if it has closed since.
  ssize_t n = ::recv(static_cast<int>(s), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

// The descriptor stays open, so its number cannot be reused while another thread still holds it;
// closeSocket must follow.
void shutdownSocket(SocketHandle s) { ::shutdown(static_cast<int>(s), SHUT_RDWR); }
void closeSocket(SocketHandle s) { ::close(static_cast<int>(s)); }

void lingerClose(SocketHandle s, int waitMs) {
  ::shutdown(static_cast<int>(s), SHUT_WR);
  char buf[16384];
  long total = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // The 4 MiB cap stops a peer that sends without pause. It is tested before each read, so the
  // total can pass it by less than one buffer.
  while (total < (4 << 20)) {
    // Recomputed each round so that waitMs covers the whole drain: with 500 ms, a read that took
    // 200 leaves 300 for the next.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    long n = recvSome(s, buf, sizeof buf, static_cast<int>(left));
    if (n <= 0) break;
    total += n;
  }
  closeSocket(s);
}
