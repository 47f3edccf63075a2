#pragma once
// Raw HTTP over loopback for tests that must send what no client library
// would: malformed heads, floods, pipelined or trickled requests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

inline void setRecvTimeout(int fd, int ms) {
  ms = ms < 1 ? 1 : ms;
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A connected socket to 127.0.0.1:port with a receive timeout, or -1.
inline int connectLoopback(int port, int recvTimeoutMs = 3000) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  setRecvTimeout(fd, recvTimeoutMs);
  return fd;
}

// Starts a connection without waiting for the handshake; -1 when the
// connect fails outright.
inline int connectLoopbackAsync(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits until fd's handshake is done (or failed, or timeoutMs passed), then
// makes it blocking with a receive timeout. False unless it is connected.
inline bool finishConnect(int fd, int timeoutMs) {
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, timeoutMs) != 1) return false;
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return false;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  setRecvTimeout(fd, timeoutMs);
  return true;
}

// Segments this end had to send again (a dropped SYN or request among them).
// On loopback nothing is lost: a retransmission means the server's listen
// queue overflowed and the kernel retried after a second.
inline unsigned retransmits(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
  return info.tcpi_total_retrans;
}

// The kernel's count of connections dropped by full listen queues
// (TcpExt ListenOverflows + ListenDrops), for the whole network namespace.
inline long listenQueueDrops() {
  std::ifstream in("/proc/net/netstat");
  std::string names, values;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    long total = 0;
    for (std::string name, value; n >> name && v >> value;)
      if (name == "ListenOverflows" || name == "ListenDrops") total += std::stol(value);
    return total;
  }
  return -1;
}

inline bool sendRaw(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Everything read until the server closes or the receive timeout passes.
inline std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Opens a TCP connection, sends raw bytes, returns everything read until the
// server closes or timeoutMs passes.
inline std::string rawExchange(int port, const std::string& request, int timeoutMs = 3000) {
  int fd = connectLoopback(port, timeoutMs);
  if (fd < 0) return {};
  sendRaw(fd, request);
  std::string out = readAll(fd);
  ::close(fd);
  return out;
}

}  // namespace testsupport
