/*
 * Resolves host names with c-ares at one configured server. resolveWithOverride takes the server
 * and any fresh cached answer under gMu, releases the lock for the network lookup, and takes it
 * again to store the result. Each lookup has its own channel and drives it on the calling thread
 * until onAnswer reports back or the time is up, so lookups share nothing but the one-time library
 * set-up.
 */
#include "net/dns.h"

#include <ares.h>

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "base/strings.h"
#include "platform/sockets.h"

namespace {

std::mutex gMu;
std::string gServer;
// Answers are kept a minute so that a pool of downloads does not ask the
// server once per file.
struct Cached {
  std::string addr;
  std::chrono::steady_clock::time_point until;
};
std::map<std::string, Cached> gCache;

constexpr int kTimeoutMs = 6000;

struct Lookup {
  bool done = false;
  int status = ARES_SUCCESS;
  std::string v4, v6;
};

// c-ares calls this from inside the calls made in lookup, with arg pointing to that function's
// local Lookup. done is set before the status is looked at, so a failure ends the wait as well.
void onAnswer(void* arg, int status, int, ares_addrinfo* res) {
  auto* l = static_cast<Lookup*>(arg);
  l->done = true;
  l->status = status;
  if (status != ARES_SUCCESS || !res) return;
  char buf[64];
  for (ares_addrinfo_node* n = res->nodes; n; n = n->ai_next) {
    if (n->ai_family == AF_INET && l->v4.empty()) {
      ares_inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(n->ai_addr)->sin_addr, buf, sizeof buf);
      l->v4 = buf;
    } else if (n->ai_family == AF_INET6 && l->v6.empty()) {
      ares_inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(n->ai_addr)->sin6_addr, buf, sizeof buf);
      // Brackets let a port follow the address without confusion: ::1 becomes [::1].
      l->v6 = std::string("[") + buf + "]";
    }
  }
  // The callback owns the result list and has to free it.
  ares_freeaddrinfo(res);
}

// One lookup at server, bounded by kTimeoutMs in all.
std::string lookup(const std::string& server, const std::string& host, std::string* error) {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
  ares_options opts{};
  opts.timeout = kTimeoutMs;
  opts.tries = 1;
  ares_channel ch = nullptr;
  // c-ares reads only the options named in the mask, so a field set above without its flag would
  // be ignored.
  if (int rc = ares_init_options(&ch, &opts, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES); rc != ARES_SUCCESS) {
    *error = ares_strerror(rc);
    return "";
  }
  if (int rc = ares_set_servers_ports_csv(ch, server.c_str()); rc != ARES_SUCCESS) {
    *error = ares_strerror(rc);
    ares_destroy(ch);
    return "";
  }
  Lookup l;
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  ares_getaddrinfo(ch, host.c_str(), nullptr, &hints, onAnswer, &l);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  // The answer may already be there, for example when host is a literal address; the loop is then
  // skipped.
  while (!l.done) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Cancelling calls onAnswer with ARES_ECANCELLED, which is reported below as a time-out.
      ares_cancel(ch);
      break;
    }
    ares_socket_t raw[ARES_GETSOCK_MAXNUM];
    int mask = ares_getsock(ch, raw, ARES_GETSOCK_MAXNUM);
    std::vector<SocketWait> socks;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; i++)
      if (ARES_GETSOCK_READABLE(mask, i) || ARES_GETSOCK_WRITABLE(mask, i))
        socks.push_back(SocketWait{static_cast<intptr_t>(raw[i]), bool(ARES_GETSOCK_READABLE(mask, i)),
                                   bool(ARES_GETSOCK_WRITABLE(mask, i))});
    if (socks.empty()) break;
    timeval max{};
    // timeval wants seconds and the rest apart: 5250000 microseconds become 5 and 250000.
    max.tv_sec = static_cast<decltype(max.tv_sec)>(left.count() / 1000000);
    max.tv_usec = static_cast<decltype(max.tv_usec)>(left.count() % 1000000);
    timeval tv;
    // Gives the shorter of the time left and c-ares's own next time-out, so neither is slept
    // through.
    timeval* tvp = ares_timeout(ch, &max, &tv);
    // The extra millisecond makes up for the division: 400 microseconds would become 0 and the
    // loop would spin without waiting.
    int waitMs = static_cast<int>(tvp->tv_sec * 1000 + tvp->tv_usec / 1000) + 1;
    if (!waitSockets(socks, waitMs)) {
      ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs and retries
      continue;
    }
    // ARES_SOCKET_BAD tells c-ares that there is nothing to do in that direction.
    for (const auto& sk : socks)
      ares_process_fd(ch, sk.readable ? static_cast<ares_socket_t>(sk.fd) : ARES_SOCKET_BAD,
                      sk.writable ? static_cast<ares_socket_t>(sk.fd) : ARES_SOCKET_BAD);
  }
  // A query still pending is ended here through onAnswer, so l must still be alive, and its status
  // is read only afterwards.
  ares_destroy(ch);
  if (!l.done || l.status == ARES_ECANCELLED) {
    *error = strf("lookup %s on %s: i/o timeout", host.c_str(), server.c_str());
    return "";
  }
  if (l.status != ARES_SUCCESS) {
    *error = strf("lookup %s on %s: %s", host.c_str(), server.c_str(), ares_strerror(l.status));
    return "";
  }
  // IPv4 is preferred when the host has both kinds of address.
  if (!l.v4.empty()) return l.v4;
  if (!l.v6.empty()) return l.v6;
  *error = strf("lookup %s on %s: no such host", host.c_str(), server.c_str());
  return "";
}

}  // namespace

std::string dnsServerFromEnv(const std::string& raw) {
  std::string v = trim(raw);
  if (v.empty()) return v;
  if (v.find(':') == std::string::npos) v += ":53";
  return v;
}

void installDnsOverride(const std::string& serverAddr) {
  std::lock_guard lk(gMu);
  gServer = serverAddr;
  // The cached answers came from the previous server, so they go in the same locked step.
  gCache.clear();
}

std::string dnsOverrideServer() {
  std::lock_guard lk(gMu);
  return gServer;
}

// There are three outcomes: nullopt without an override, an address, or an empty string with the
// reason in error, which may be null.
std::optional<std::string> resolveWithOverride(const std::string& host, std::string* error) {
  std::string server;
  {
    // This scope ends before the lookup, which can take seconds; other threads would otherwise
    // wait for it.
    std::lock_guard lk(gMu);
    server = gServer;
    if (server.empty()) return std::nullopt;
    auto it = gCache.find(host);
    if (it != gCache.end() && it->second.until > std::chrono::steady_clock::now()) return it->second.addr;
  }
  std::string e;
  std::string addr = lookup(server, host, &e);
  if (addr.empty()) {
    if (error) *error = e;
    return std::string();
  }
  std::lock_guard lk(gMu);
  // The server may have been replaced during the lookup. The answer is then still returned but not
  // cached, as it would outlive the clearing done by installDnsOverride. Failed lookups are not
  // stored either.
  if (gServer == server) gCache[host] = {addr, std::chrono::steady_clock::now() + std::chrono::seconds(60)};
  return addr;
}
