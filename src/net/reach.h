#pragma once
// Where a download may connect. Addresses that outside content names (a
// pack's file list, a loader profile's libraries, an installer's libraries,
// a mod page) must not reach this machine or its local network: such an
// address could make the launcher call its own API or a router's admin page
// and store the reply as a "mod". They may reach public addresses, and the
// origins the player configured (every TOVRA_URL_* service and the origins
// of TOVRA_TRUSTED_ORIGINS, for a mirror on the local network).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

// A numeric IPv4 ("a.b.c.d") or IPv6 address (brackets and a zone allowed),
// as 16 bytes (IPv4 mapped into ::ffff:0:0/96).
std::optional<std::array<uint8_t, 16>> parseIPAddress(std::string ip);
// Whether ip is a public unicast address: not loopback, link-local, private,
// shared (CGNAT), unspecified, multicast, reserved, documentation or
// benchmarking space (IPv6 forms that embed an IPv4 address are judged by it).
// An address that does not parse is not public.
bool isPublicAddress(const std::string& ip);

class AddressPolicy {
 public:
  // Host (lower case, without brackets) and port of each trusted origin.
  struct Origin {
    std::string host;
    int port = 0;
    bool operator==(const Origin&) const = default;
  };
  explicit AddressPolicy(std::vector<Origin> trusted) : trusted_(std::move(trusted)) {}

  // The policy for outside content: the configured services' origins and
  // those of TOVRA_TRUSTED_ORIGINS are trusted (as they are now).
  static AddressPolicy outside();
  // This policy trusting one origin more (an address the player typed).
  AddressPolicy trusting(const Origin& o) const;

  // Before connecting: refuses a URL whose host is a non-public literal
  // address or "localhost", unless its origin is trusted.
  Status admitsURL(const std::string& url) const;
  // For one connection (fresh or reused, after every redirect): ip and port
  // are where it goes, url what it asks for. Public addresses pass; so does
  // a trusted origin, and the proxy of the environment.
  Status admitsConnection(const std::string& ip, int port, const std::string& url) const;

 private:
  bool trusted(const std::string& host, int port) const;
  std::vector<Origin> trusted_;
};

// "scheme://host[:port]/..." to its origin (port from the scheme when
// absent); nullopt when it is no http(s) address.
std::optional<AddressPolicy::Origin> originOf(const std::string& url);
