/*
 * Turns address text into bytes, matches it against prefix blocks, and uses both to work out which
 * client a request came from. parseAddress underlies the rest: it brings IPv4 and IPv4-mapped IPv6
 * text to one form, so later comparisons see a single family. clientAddress picks the address from
 * the peer and the forwarded list, and sourceOf reduces an address to the unit it is counted
 * under.
 */
#include "addresses.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "base/strings.h"

namespace accountsrv {

std::optional<Address> parseAddress(const std::string& text) {
  Address a;
  if (::inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) {
    a.v4 = true;
    return a;
  }
  if (::inet_pton(AF_INET6, text.c_str(), a.bytes.data()) != 1) return std::nullopt;
  // A mapped address carries its IPv4 part in the last four bytes. Moving it to the front and
  // clearing the rest lets it match IPv4 blocks.
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(kMapped, kMapped + 12, a.bytes.begin())) {
    std::copy(a.bytes.begin() + 12, a.bytes.end(), a.bytes.begin());
    std::fill(a.bytes.begin() + 4, a.bytes.end(), 0);
    a.v4 = true;
  }
  return a;
}

Result<AddressBlock> parseAddressBlock(const std::string& text) {
  auto slash = text.find('/');
  auto addr = parseAddress(trim(text.substr(0, slash)));
  if (!addr) return err("not an address: " + text);
  int width = addr->v4 ? 32 : 128;
  int bits = width;
  if (slash != std::string::npos) {
    std::string n = trim(text.substr(slash + 1));
    auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), bits);
    // The number must use up all the text, so "24x" is refused. Zero is allowed and matches every
    // address of that family.
    if (n.empty() || ec != std::errc() || end != n.data() + n.size() || bits < 0 || bits > width)
      return err("bad prefix length in " + text);
  }
  return AddressBlock{*addr, bits};
}

Result<std::vector<AddressBlock>> parseAddressBlocks(const std::string& text) {
  std::vector<AddressBlock> out;
  for (const auto& part : split(text, ',')) {
    // Blank parts, such as after a trailing comma, are skipped, but one bad block fails the list.
    if (trim(part).empty()) continue;
    auto b = parseAddressBlock(part);
    if (!b) return b.error();
    out.push_back(b.value());
  }
  return out;
}

bool blockContains(const AddressBlock& block, const Address& a) {
  if (block.base.v4 != a.v4) return false;
  for (int i = 0; i < block.bits; i++) {
    // Bits count from the most significant end: i = 11 is bit 4 of byte 1.
    int byte = i / 8, bit = 7 - i % 8;
    if (((block.base.bytes[byte] ^ a.bytes[byte]) >> bit) & 1) return false;
  }
  return true;
}

bool anyBlockContains(const std::vector<AddressBlock>& blocks, const std::string& address) {
  auto a = parseAddress(address);
  if (!a) return false;
  for (const auto& b : blocks)
    if (blockContains(b, *a)) return true;
  return false;
}

std::string clientAddress(const std::string& peer, const std::string& forwardedFor,
                          const std::vector<AddressBlock>& trustedProxies) {
  if (trustedProxies.empty() || !anyBlockContains(trustedProxies, peer)) return peer;
  std::string client = peer;
  auto hops = split(forwardedFor, ',');
  // The walk goes from the nearest hop backwards and stops at the first one outside the trusted
  // blocks. With "a, b, c" standing for valid addresses and only c trusted, the result is b and a
  // is never read. An unparsable hop ends the walk with the last good address.
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    std::string hop = trim(*it);
    if (!parseAddress(hop)) break;
    client = hop;
    if (!anyBlockContains(trustedProxies, hop)) break;
  }
  return client;
}

std::string sourceOf(const std::string& address) {
  auto a = parseAddress(address);
  if (!a) return address;
  char text[INET6_ADDRSTRLEN] = {};
  if (a->v4) {
    ::inet_ntop(AF_INET, a->bytes.data(), text, sizeof text);
    return text;
  }
  // Clearing the last eight bytes gives all addresses of one /64 network the same result.
  std::fill(a->bytes.begin() + 8, a->bytes.end(), 0);
  ::inet_ntop(AF_INET6, a->bytes.data(), text, sizeof text);
  return std::string(text) + "/64";
}

}  // namespace accountsrv
