/*
 * Offers TCP over Winsock behind plain handles and result codes. Accepted sockets are
 * non-blocking, so recvSome and sendAll try the call first and poll only when it would block,
 * which is where their timeouts act.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include <chrono>

#include "platform/sockets.h"

static void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  });
}

SocketHandle listenTcp(const std::string& host, int port) {
  startWinsock();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  // Only a literal IPv4 address parses here; a name such as "localhost" gives kNoSocket, since no
  // lookup is done.
  if (InetPtonA(AF_INET, host.c_str(), &a.sin_addr) != 1) return kNoSocket;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  // Exclusive use: on Windows SO_REUSEADDR would let another program bind
  // the same port.
  BOOL yes = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, SOMAXCONN) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  return static_cast<SocketHandle>(s);
}

SocketHandle acceptTcp(SocketHandle listener, bool* exhausted) {
  *exhausted = false;
  for (;;) {
    SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      u_long nb = 1;
      ::ioctlsocket(s, FIONBIO, &nb);
      BOOL yes = TRUE;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
      return static_cast<SocketHandle>(s);
    }
    int e = WSAGetLastError();
    // A client that resets before it is accepted costs only its own connection, so the loop goes
    // on to the next.
    if (e == WSAECONNRESET || e == WSAEINTR) continue;
    if (e == WSAEMFILE || e == WSAENOBUFS) *exhausted = true;
    return kNoSocket;
  }
}

long recvSome(SocketHandle s, char* buf, size_t len, int timeoutMs) {
  for (;;) {
    int n = ::recv(static_cast<SOCKET>(s), buf, static_cast<int>(len), 0);
    if (n >= 0) return n;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return kSockError;
    // After a poll event, errors and hang-ups included, the loop calls recv again for the real
    // outcome: data, 0 for an orderly close, or an error.
    WSAPOLLFD p{static_cast<SOCKET>(s), POLLRDNORM, 0};
    int r = WSAPoll(&p, 1, timeoutMs);
    if (r == 0) return kSockTimeout;
    if (r < 0) return kSockError;
  }
}

// timeoutMs limits each wait for buffer space, not the whole send: with 5000, a peer that frees
// some space every 4 seconds does not time out.
bool sendAll(SocketHandle s, std::string_view data, int timeoutMs) {
  while (!data.empty()) {
    int n = ::send(static_cast<SOCKET>(s), data.data(),
                   static_cast<int>(data.size() > (1u << 30) ? (1u << 30) : data.size()), 0);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK) return false;
    WSAPOLLFD p{static_cast<SOCKET>(s), POLLWRNORM, 0};
    if (WSAPoll(&p, 1, timeoutMs) <= 0) return false;
  }
  return true;
}

// Peeking leaves the byte queued for the next recvSome. The socket must be non-blocking, or an
// idle peer would hold the caller here.
bool peerGone(SocketHandle s) {
  char c;
  int n = ::recv(static_cast<SOCKET>(s), &c, 1, MSG_PEEK);
  if (n == 0) return true;
  return n < 0 && WSAGetLastError() != WSAEWOULDBLOCK;
}

void shutdownSocket(SocketHandle s) { ::shutdown(static_cast<SOCKET>(s), SD_BOTH); }
void closeSocket(SocketHandle s) { ::closesocket(static_cast<SOCKET>(s)); }

// Closing with unread input can reset the connection and lose a reply still in flight, so sending
// ends first and input is drained until the peer closes, waitMs runs out or about 4 MiB is read.
void lingerClose(SocketHandle s, int waitMs) {
  ::shutdown(static_cast<SOCKET>(s), SD_SEND);
  char buf[16384];
  long total = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (total < (4 << 20)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    long n = recvSome(s, buf, sizeof buf, static_cast<int>(left));
    if (n <= 0) break;
    total += n;
  }
  closeSocket(s);
}
