#pragma once
// Raw HTTP over loopback for tests that must send what no client library
// would: malformed heads, floods, pipelined or trickled requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace testsupport {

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
  timeval tv{recvTimeoutMs / 1000, (recvTimeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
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
