#include "options.h"

#include <charconv>
#include <limits>

namespace accountsrv {

namespace {

// The whole text must be one decimal number within lo..hi: "", " 5", "+5" and "5x" all fail. The
// error holds just the text, so callers put their own message around it.
Result<int64_t> parseInt(const std::string& text, int64_t lo, int64_t hi) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return err(text);
  return v;
}

// "ADDR:PORT" or "[V6ADDR]:PORT".
Status parseListen(const std::string& text, ServerOptions& o) {
  // Splitting at the last colon keeps an IPv6 host whole: "[::1]:8600" gives "[::1]" and "8600",
  // and the brackets come off below. A bare "::1" leaves ":" as the host and is refused.
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return err("--listen wants ADDR:PORT, got " + text);
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return err("--listen: bad address " + host);
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return err("--listen: write an IPv6 address in brackets, as [::1]:8600");
  }
  auto port = parseInt(text.substr(colon + 1), 0, 65535);
  if (!port) return err("--listen: bad port in " + text);
  o.host = host;
  o.port = static_cast<int>(port.value());
  return {};
}

}  // namespace

Result<int64_t> parseDuration(const std::string& text) {
  if (text.empty()) return err("empty duration");
  int64_t unit = 1;
  std::string digits = text;
  switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    // Zero marks a missing suffix. The last character then stays in digits, so "45" is read whole
    // and "45x" fails in parseInt.
    default: unit = 0;
  }
  if (unit)
    digits.pop_back();
  else
    unit = 1;
  // The upper limit leaves room for the largest unit, so the multiplication below cannot overflow.
  // "90m" gives 90 * 60 = 5400, while "0d" and "m" are errors.
  auto n = parseInt(digits, 1, std::numeric_limits<int64_t>::max() / 86400);
  if (!n) return err("bad duration " + text);
  return n.value() * unit;
}

std::string listenURL(const std::string& host, int port) {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return "http://" + h + ":" + std::to_string(port);
}

Result<ServerOptions> parseOptions(const std::vector<std::string>& args) {
  ServerOptions o;
  o.metricsAllow = parseAddressBlocks("127.0.0.0/8,::1").value();
  bool metricsNamed = false;
  for (size_t i = 0; i < args.size(); i++) {
    std::string name = args[i], value;
    bool inlineValue = false;
    if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    if (name == "--help" || name == "-h") {
      o.help = true;
      continue;
    }
    static const char* const kValued[] = {"--database",
                                          "--db",
                                          "--listen",
                                          "--name",
                                          "--notice",
                                          "--notice-version",
                                          "--token-lifetime",
                                          "--threads",
                                          "--hash-workers",
                                          "--db-connections",
                                          "--metrics-allow",
                                          "--trusted-proxy",
                                          "--sign-ins-per-source",
                                          "--sign-ins-per-hour",
                                          "--registrations-per-source",
                                          "--registrations-per-hour"};
    bool known = false;
    for (const char* k : kValued) known = known || name == k;
    if (!known) return err("unknown option " + name);
    if (!inlineValue) {
      if (i + 1 >= args.size()) return err(name + " needs a value");
      value = args[++i];
    }
    if (name == "--database" || name == "--db") {
      if (value.empty()) return err(name + " needs a path or a postgresql:// URL");
      o.database = value;
    } else if (name == "--metrics-allow") {
      auto blocks = parseAddressBlocks(value);
      if (!blocks) return err("--metrics-allow: " + blocks.msg());
      if (!metricsNamed) o.metricsAllow.clear();
      metricsNamed = true;
      o.metricsAllow.insert(o.metricsAllow.end(), blocks->begin(), blocks->end());
    } else if (name == "--trusted-proxy") {
      auto blocks = parseAddressBlocks(value);
      if (!blocks) return err("--trusted-proxy: " + blocks.msg());
      o.trustedProxies.insert(o.trustedProxies.end(), blocks->begin(), blocks->end());
    } else if (name == "--sign-ins-per-source" || name == "--sign-ins-per-hour" ||
               name == "--registrations-per-source" || name == "--registrations-per-hour") {
      auto n = parseInt(value, 0, 1000000);
      if (!n) return err(name + " wants a number from 0 (no limit) to 1000000, got " + value);
      (name == "--sign-ins-per-source"        ? o.signIns.sourceSignIns
       : name == "--sign-ins-per-hour"        ? o.signIns.allSignIns
       : name == "--registrations-per-source" ? o.registrations.perSource
                                              : o.registrations.overall)
          .perHour = n.value();
    } else if (name == "--listen") {
      if (auto st = parseListen(value, o); !st) return st.error();
    } else if (name == "--name") {
      o.name = value;
    } else if (name == "--notice") {
      o.notice = value;
    } else if (name == "--notice-version") {
      o.noticeVersion = value;
    } else if (name == "--token-lifetime") {
      auto d = parseDuration(value);
      if (!d) return err("--token-lifetime: " + d.msg());
      o.tokenLifetimeSec = d.value();
    } else {
      auto n = parseInt(value, 1, 1024);
      if (!n) return err(name + " wants a number from 1 to 1024, got " + value);
      (name == "--threads"          ? o.threads
       : name == "--db-connections" ? o.dbConnections
                                    : o.hashWorkers) = static_cast<int>(n.value());
    }
  }
  return o;
}

// The defaults in this text are written by hand and must change together with those in
// ServerOptions.
std::string usageText() {
  return R"(usage: tovra-account-server [options]

The launcher's account server: sign-in, registration, token checks, notice
and status over HTTP, users kept in a SQLite file or a PostgreSQL database
that several instances share.

  --database WHERE        user database: a SQLite file (PATH or sqlite:PATH;
                          default tovra-accounts.db in the working directory,
                          created with its folder on first start) or
                          postgresql://USER:PASSWORD@HOST:PORT/DATABASE
  --db WHERE              the same as --database
  --listen ADDR:PORT      address to listen on (default 127.0.0.1:8600; port 0
                          picks a free port; IPv6 as [::1]:8600)
  --name TEXT             server name shown by /api/launcher/status
  --notice TEXT           notice text sent to launchers
  --notice-version TEXT   version text sent with the notice (default: this server's)
  --token-lifetime D      how long a sign-in lasts: 30d, 12h, 90m, 45s or seconds
                          (default 30d)
  --threads N             connection threads (default 64)
  --hash-workers N        password hashes run at once, 64 MiB each (default: cores)
  --db-connections N      PostgreSQL connections held at most (default 8)
  --metrics-allow LIST    addresses or blocks (10.0.0.0/8, ::1) that may read
                          /metrics, comma-separated, repeatable (default:
                          loopback only)
  --trusted-proxy LIST    reverse proxies (addresses or blocks, comma-separated,
                          repeatable) whose X-Forwarded-For names the client;
                          without it the connection's address is the client
  --sign-ins-per-source N
                          sign-ins an hour from one address (IPv6: one /64) to
                          names not signed in from there within 30 days
                          (default 10; 0: no limit)
  --sign-ins-per-hour N   such sign-ins an hour from all addresses together
                          (default 3600; 0: no limit)
  --registrations-per-source N
                          registrations an hour from one address (default 5;
                          0: no limit)
  --registrations-per-hour N
                          registrations an hour in all (default 300; 0: no limit)
  --help                  this text

The listening URL is printed on the first line of standard output; one JSON
object per line goes to standard error for each request and event. SIGTERM
or SIGINT stops accepting, finishes the requests under way (10 s at most)
and exits.
)";
}

}  // namespace accountsrv
