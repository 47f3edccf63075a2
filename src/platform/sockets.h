#pragma once
// Waiting on a few sockets of a client library (the DNS resolver), so that
// the select/poll call and its headers stay in the platform layer.
#include <cstdint>
#include <vector>

struct SocketWait {
  intptr_t fd = -1;
  bool wantRead = false, wantWrite = false;
  bool readable = false, writable = false;  // filled in by waitSockets
};

// Waits until one of socks is ready or timeoutMs passes; returns false on
// time-out or error (no socket is then marked ready).
bool waitSockets(std::vector<SocketWait>& socks, int timeoutMs);
