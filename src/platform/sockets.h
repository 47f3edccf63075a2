#pragma once
// Sockets: waiting on a few sockets of a client library (the DNS resolver),
// and the loopback listener of the launcher's own HTTP server, so that the
// socket calls and their headers stay in the platform layer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SocketWait {
  intptr_t fd = -1;
  bool wantRead = false, wantWrite = false;
  bool readable = false, writable = false;  // filled in by waitSockets
};

// Waits until one of socks is ready or timeoutMs passes; returns false on
// time-out or error (no socket is then marked ready).
bool waitSockets(std::vector<SocketWait>& socks, int timeoutMs);

using SocketHandle = intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Listens on host (a numeric IPv4 address) and port with SO_REUSEADDR only
// (never port sharing) and the system's full backlog; kNoSocket on failure.
SocketHandle listenTcp(const std::string& host, int port);
// The next connection, non-blocking and without Nagle's delay; kNoSocket
// once the listener is shut down or fails, and kNoSocket with *exhausted set
// when the process or the system is out of descriptors or buffers: the
// connection waits in the queue, and the caller frees what it can and
// pauses before it asks again (the listener stays ready meanwhile, so
// asking at once would spin).
SocketHandle acceptTcp(SocketHandle listener, bool* exhausted);

// recvSome's results besides a byte count.
inline constexpr long kSockClosed = 0, kSockError = -1, kSockTimeout = -2;
// Reads up to len bytes, waiting at most timeoutMs for the first.
long recvSome(SocketHandle s, char* buf, size_t len, int timeoutMs);
// Sends all of data; false on error or when the peer takes nothing for
// timeoutMs.
bool sendAll(SocketHandle s, std::string_view data, int timeoutMs);
// Whether the peer has closed or reset the connection (reads nothing).
bool peerGone(SocketHandle s);
// Wakes any thread blocked on s (accept or receive).
void shutdownSocket(SocketHandle s);
void closeSocket(SocketHandle s);
// Ends a connection whose peer may still be sending: stops writing, reads
// and drops what arrives for up to waitMs, then closes. Closing with unread
// input would reset the connection and could destroy the reply just sent.
void lingerClose(SocketHandle s, int waitMs);
