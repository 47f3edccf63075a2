/*
 * Decides whether a download may connect to an address, by reducing every address to 16 bytes and
 * testing those against the ranges that are not public. A URL goes through originOf to a
 * lower-case host and a port, which admitsURL judges before a connection exists; admitsConnection
 * repeats that check and then judges the numeric address really used. Non-public targets pass only
 * as a trusted origin or as a proxy from the environment. The trusted list is gathered once, when
 * the policy is built, while the proxy variables are read again whenever a connection needs them.
 */
#include "net/reach.h"

#include <cstdlib>

#include "app/settings.h"
#include "base/strings.h"

namespace {

using Bytes = std::array<uint8_t, 16>;

// Dotted decimal, four parts of 0..255 without leading zeros beyond one digit.
std::optional<std::array<uint8_t, 4>> parseIPv4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  size_t part = 0;
  size_t i = 0;
  while (part < 4) {
    size_t start = i;
    // At most three digits are taken, so v stays within 999 and cannot overflow. A fourth digit is
    // left where a dot or the end is expected and fails there.
    int v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) v = v * 10 + (s[i++] - '0');
    // Refuses an empty part, a value such as 256, and a leading zero as in "010", which other
    // parsers may read as octal. A lone "0" passes.
    if (i == start || v > 255 || (i - start > 1 && s[start] == '0')) return std::nullopt;
    out[part++] = static_cast<uint8_t>(v);
    if (part < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      i++;
    }
  }
  // Text left over after the fourth part, as in "1.2.3.4.5", makes the whole string invalid.
  if (i != s.size()) return std::nullopt;
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 4291 text: groups of up to four hex digits, one "::", an IPv4 tail.
std::optional<Bytes> parseIPv6(std::string_view s) {
  // Groups before "::" collect in head and those after it in tail, so the zeros between them can
  // be sized once both counts are known. Without "::" everything stays in head.
  std::vector<uint16_t> head, tail;
  bool gap = false;
  std::vector<uint16_t>* cur = &head;
  size_t i = 0;
  if (s.substr(0, 2) == "::") {
    gap = true;
    cur = &tail;
    i = 2;
  }
  std::optional<std::array<uint8_t, 4>> v4;
  while (i < s.size()) {
    size_t end = s.find(':', i);
    std::string_view group = s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    // Dotted text is accepted only as the last group, since no colon may follow it.
    if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
      v4 = parseIPv4(group);
      if (!v4) return std::nullopt;
      i = s.size();
      break;
    }
    if (group.empty() || group.size() > 4) return std::nullopt;
    uint16_t v = 0;
    for (char c : group) {
      int h = hexValue(c);
      if (h < 0) return std::nullopt;
      v = static_cast<uint16_t>(v * 16 + h);
    }
    cur->push_back(v);
    if (end == std::string_view::npos) {
      i = s.size();
      break;
    }
    i = end + 1;
    // A second colon right here is the "::". A second such gap would leave the zero run ambiguous,
    // so it is refused. Text ending in "::", as in "fe80::", leaves the loop normally.
    if (i < s.size() && s[i] == ':') {
      if (gap) return std::nullopt;
      gap = true;
      cur = &tail;
      i++;
    } else if (i == s.size()) {
      return std::nullopt;  // a trailing single ':'
    }
  }
  size_t groups = head.size() + tail.size() + (v4 ? 2 : 0);
  // Without a gap exactly eight groups are needed, an IPv4 tail counting as two. With a gap there
  // may be at most seven, so "::" stands for at least one zero group.
  if (groups > 8 || (!gap && groups != 8) || (gap && groups == 8)) return std::nullopt;
  Bytes out{};
  size_t at = 0;
  for (uint16_t g : head) {
    out[at++] = static_cast<uint8_t>(g >> 8);
    out[at++] = static_cast<uint8_t>(g);
  }
  // The tail is aligned to the end and the bytes between stay zero. For "fe80::1" the head fills
  // bytes 0 and 1, and the tail starts at 16 - 2 = 14.
  at = 16 - tail.size() * 2 - (v4 ? 4 : 0);
  for (uint16_t g : tail) {
    out[at++] = static_cast<uint8_t>(g >> 8);
    out[at++] = static_cast<uint8_t>(g);
  }
  if (v4)
    for (uint8_t b : *v4) out[at++] = b;
  return out;
}

bool inV4(const uint8_t* a, uint8_t b0, uint8_t b1, int bits) {
  uint32_t x = (uint32_t(a[0]) << 24) | (uint32_t(a[1]) << 16) | (uint32_t(a[2]) << 8) | a[3];
  uint32_t net = (uint32_t(b0) << 24) | (uint32_t(b1) << 16);
  uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
  return (x & mask) == (net & mask);
}

bool publicV4(const uint8_t* a) {
  struct Block {
    uint8_t b0, b1;
    int bits;
  };
  static constexpr Block kNotPublic[] = {
      {0, 0, 8},       // "this network", the unspecified address
      {10, 0, 8},      // private
      {100, 64, 10},   // shared address space (carrier NAT)
      {127, 0, 8},     // loopback
      {169, 254, 16},  // link-local
      {172, 16, 12},   // private
      {192, 0, 24},    // protocol assignments (192.0.0.0/24), with 192.0.2.0/24 below
      {192, 168, 16},  // private
      {198, 18, 15},   // benchmarking
      {224, 0, 4},     // multicast
      {240, 0, 4},     // reserved, broadcast
  };
  for (const Block& b : kNotPublic)
    if (inV4(a, b.b0, b.b1, b.bits)) return false;
  // Documentation ranges.
  if (a[0] == 192 && a[1] == 0 && a[2] == 2) return false;
  // These blocks differ in their third byte, which the two-byte entries of the table cannot
  // express.
  if (a[0] == 198 && a[1] == 51 && a[2] == 100) return false;
  if (a[0] == 203 && a[1] == 0 && a[2] == 113) return false;
  return true;
}

bool publicV6(const Bytes& a) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr uint8_t kNat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  // Must run before the tests on leading zeros below: both prefixes begin with a zero byte, so a
  // public IPv4 address in mapped form, which is how parseIPAddress returns each IPv4 address,
  // would otherwise be refused.
  if (std::equal(kMapped, kMapped + 12, a.begin()) || std::equal(kNat64, kNat64 + 12, a.begin()))
    return publicV4(a.data() + 12);
  if (a[0] == 0x20 && a[1] == 0x02) return publicV4(a.data() + 2);  // 6to4 embeds the IPv4 address
  bool zeroHead = std::all_of(a.begin(), a.begin() + 15, [](uint8_t b) { return b == 0; });
  if (zeroHead && (a[15] == 0 || a[15] == 1)) return false;                        // unspecified, loopback
  if ((a[0] & 0xfe) == 0xfc) return false;                                         // unique local
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;                         // link-local
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) return false;                         // site-local (deprecated)
  if (a[0] == 0xff) return false;                                                  // multicast
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0d && a[3] == 0xb8) return false;  // documentation
  // Everything else of ::/8 (the IPv4-compatible form, discard prefixes) is no public unicast.
  if (a[0] == 0) return false;
  return true;
}

bool isLoopbackName(const std::string& host) { return host == "localhost" || endsWith(host, ".localhost"); }

// Takes host and port out of a URL. A defaultPort of 0 admits only http and https and takes the
// port from the scheme; any other value admits every scheme and is used when the URL gives no
// port.
std::optional<AddressPolicy::Origin> parseOrigin(std::string url, int defaultPort) {
  std::string lower = toLowerAscii(url);
  size_t schemeEnd = lower.find("://");
  if (schemeEnd == std::string::npos) return std::nullopt;
  std::string scheme = lower.substr(0, schemeEnd);
  if (defaultPort == 0) {
    if (scheme == "http")
      defaultPort = 80;
    else if (scheme == "https")
      defaultPort = 443;
    else
      return std::nullopt;
  }
  size_t start = schemeEnd + 3;
  // The authority ends at the first of these characters, the backslash included, so nothing from
  // the path or query can be taken for the host.
  size_t end = lower.find_first_of("/?#\\", start);
  std::string authority = lower.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  AddressPolicy::Origin o;
  std::string portText;
  // An IPv6 host holds colons of its own, so its brackets mark where it ends, and only a ":port"
  // may follow them.
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    o.host = authority.substr(1, close - 1);
    std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      portText = rest.substr(1);
    }
  } else {
    size_t colon = authority.rfind(':');
    o.host = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
  }
  // The zone and any trailing dots go, so that "localhost." compares equal to "localhost" and a
  // literal address still parses.
  if (size_t zone = o.host.find('%'); zone != std::string::npos) o.host.resize(zone);
  while (!o.host.empty() && o.host.back() == '.') o.host.pop_back();
  if (o.host.empty()) return std::nullopt;
  o.port = defaultPort;
  if (!portText.empty()) {
    // Five digits at most keep atoi within range, and the test after it refuses 0 and values above
    // 65535. An empty port, as in "host:", keeps the default.
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    o.port = std::atoi(portText.c_str());
    if (o.port <= 0 || o.port > 65535) return std::nullopt;
  }
  return o;
}

// The proxies curl takes from the environment (scheme optional, port 1080
// when absent, as curl reads them).
std::vector<AddressPolicy::Origin> environmentProxies() {
  std::vector<AddressPolicy::Origin> out;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string text = v;
    if (text.find("://") == std::string::npos) text = "http://" + text;
    if (auto o = parseOrigin(text, 1080)) out.push_back(*o);
  }
  return out;
}

// Entries that originOf cannot read are left out without an error, so a mistyped one is simply not
// trusted.
std::vector<AddressPolicy::Origin> configuredOrigins() {
  std::vector<AddressPolicy::Origin> out;
  for (const std::string& s : serviceURLs().all())
    if (auto o = originOf(s)) out.push_back(*o);
  if (const char* extra = std::getenv("TOVRA_TRUSTED_ORIGINS"))
    for (const auto& part : split(extra, ','))
      if (auto o = originOf(trim(part))) out.push_back(*o);
  return out;
}

bool sameHost(const std::string& a, const std::string& b) {
  if (a == b) return true;
  auto ba = parseIPAddress(a), bb = parseIPAddress(b);
  if (ba && bb) return *ba == *bb;
  // "localhost" stands for both loopback addresses.
  auto loopback = [](const std::string& h) {
    auto bytes = parseIPAddress(h);
    return isLoopbackName(h) || (bytes && (h == "::1" || (*bytes)[12] == 127));
  };
  return (isLoopbackName(a) && loopback(b)) || (isLoopbackName(b) && loopback(a));
}

}  // namespace

std::optional<Bytes> parseIPAddress(std::string ip) {
  if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
  if (size_t zone = ip.find('%'); zone != std::string::npos) ip.resize(zone);
  if (auto v4 = parseIPv4(ip)) {
    Bytes out{};
    // Builds the ::ffff:a.b.c.d form, which gives both families one representation and lets
    // publicV6 recognise IPv4.
    out[10] = out[11] = 0xff;
    std::copy(v4->begin(), v4->end(), out.begin() + 12);
    return out;
  }
  return parseIPv6(ip);
}

bool isPublicAddress(const std::string& ip) {
  auto a = parseIPAddress(ip);
  return a && publicV6(*a);
}

std::optional<AddressPolicy::Origin> originOf(const std::string& url) { return parseOrigin(url, 0); }

AddressPolicy AddressPolicy::outside() { return AddressPolicy(configuredOrigins()); }

// Returns an extended copy; the policy it is called on keeps its own list.
AddressPolicy AddressPolicy::trusting(const Origin& o) const {
  AddressPolicy p = *this;
  p.trusted_.push_back(o);
  return p;
}

// Host and port must both match, so trusting one port of a machine opens no other port on it.
bool AddressPolicy::trusted(const std::string& host, int port) const {
  for (const Origin& o : trusted_)
    if (o.port == port && sameHost(o.host, host)) return true;
  return false;
}

Status AddressPolicy::admitsURL(const std::string& url) const {
  auto o = originOf(url);
  if (!o) return {};  // not http(s): the transport refuses it by its scheme
  // Another host name passes at this stage because its address is not known yet; admitsConnection
  // judges the address it resolves to.
  bool literal = parseIPAddress(o->host).has_value();
  if ((literal && !isPublicAddress(o->host)) || isLoopbackName(o->host)) {
    if (!trusted(o->host, o->port)) return refused("拒绝下载本机或局域网地址：" + o->host);
  }
  return {};
}

Status AddressPolicy::admitsConnection(const std::string& ip, int port, const std::string& url) const {
  // The URL is checked even when ip is public: through a public proxy, ip is the proxy's address
  // and says nothing of a local host named in the URL.
  if (Status st = admitsURL(url); !st.ok()) return st;
  if (isPublicAddress(ip)) return {};
  // A trusted origin on this machine or network: the connection must go to
  // the origin's own port.
  if (auto o = originOf(url); o && o->port == port && trusted(o->host, o->port)) return {};
  for (const Origin& p : environmentProxies())
    // A proxy named by its host name is known by its port alone.
    if (p.port == port && (sameHost(p.host, ip) || !parseIPAddress(p.host))) return {};
  return refused("拒绝连接本机或局域网地址：" + ip);
}
