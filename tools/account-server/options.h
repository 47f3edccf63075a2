#pragma once
// Command line of the account server.
#include <cstdint>
#include <string>
#include <vector>

#include "addresses.h"
#include "base/result.h"
#include "limiter.h"

namespace accountsrv {

inline constexpr const char* kServerVersion = "1.0.0";

struct ServerOptions {
  // A SQLite file ("sqlite:PATH" or a path) or a postgresql:// URL.
  std::string database = "tovra-accounts.db";
  std::string host = "127.0.0.1";
  int port = 8600;
  std::string name = "刷 TOVRA 账户服务";
  std::string notice = "欢迎使用刷 TOVRA 账户服务器，祝游戏愉快。";
  std::string noticeVersion = kServerVersion;
  int64_t tokenLifetimeSec = 30 * 24 * 3600;
  int threads = 64;
  int hashWorkers = 0;  // 0: one per core
  int dbConnections = 8;
  // Who may read /metrics: loopback unless named.
  std::vector<AddressBlock> metricsAllow;
  // Proxies whose X-Forwarded-For is believed: none unless named.
  std::vector<AddressBlock> trustedProxies;
  LimiterPolicy signIns;
  RegistrationPolicy registrations;
  bool help = false;
};

// Parses the arguments after the program name; an error names the bad one.
Result<ServerOptions> parseOptions(const std::vector<std::string>& args);
std::string usageText();

// "30d", "12h", "90m", "45s" or plain seconds; nullopt-like error otherwise.
Result<int64_t> parseDuration(const std::string& text);
// The URL clients use to reach host:port ("[::1]" for IPv6 hosts).
std::string listenURL(const std::string& host, int port);

}  // namespace accountsrv
