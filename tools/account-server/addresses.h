#pragma once
// Client addresses and blocks of them ("10.0.0.0/8", "::1"), as the
// operator names them on the command line.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace accountsrv {

struct Address {
  std::array<uint8_t, 16> bytes{};
  bool v4 = false;  // the first four bytes are used
};

struct AddressBlock {
  Address base;
  int bits = 0;  // leading bits that must match
};

// A literal address; an IPv4 address written as IPv6 ("::ffff:1.2.3.4", as a
// dual-stack socket reports it) reads as IPv4.
std::optional<Address> parseAddress(const std::string& text);
// "ADDRESS" or "ADDRESS/BITS".
Result<AddressBlock> parseAddressBlock(const std::string& text);
// Comma-separated blocks.
Result<std::vector<AddressBlock>> parseAddressBlocks(const std::string& text);
bool blockContains(const AddressBlock& block, const Address& address);
bool anyBlockContains(const std::vector<AddressBlock>& blocks, const std::string& address);

// The client behind a request. The peer (the connection's own address) is
// the client unless it is one of the trusted proxies; then X-Forwarded-For
// is read from the right, past every trusted proxy, and the first address
// not among them is the client. A hop that does not parse stops the walk at
// the proxy that reported it, so a forged entry can never be picked over a
// hop a trusted proxy saw.
std::string clientAddress(const std::string& peer, const std::string& forwardedFor,
                          const std::vector<AddressBlock>& trustedProxies);

// What the rate limits count a client under: an IPv4 address as it is, an
// IPv6 address by its /64 (one subscriber's network), as text such as
// "192.0.2.7" or "2001:db8:1:2::/64". Text that is not an address is kept
// as given.
std::string sourceOf(const std::string& address);

}  // namespace accountsrv
