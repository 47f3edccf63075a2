#include "net/dns.h"

#include <mutex>

#include "base/strings.h"

namespace {
std::mutex gMu;
std::string gServer;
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
}

std::string dnsOverrideServer() {
  std::lock_guard lk(gMu);
  return gServer;
}

std::optional<std::string> resolveWithOverride(const std::string&, std::string* error) {
  if (dnsOverrideServer().empty()) return std::nullopt;
  // Lookup through c-ares lands with the HTTP client.
  if (error) *error = "DNS override not available";
  return std::string();
}
