#pragma once
// Name-resolution override (TOVRA_DNS): when installed, every host name the
// HTTP client resolves is looked up with our own DNS client at one server.
#include <optional>
#include <string>

// Normalises the TOVRA_DNS value ("host" → "host:53"); empty when unset.
std::string dnsServerFromEnv(const std::string& raw);
void installDnsOverride(const std::string& serverAddr);
// The server in use, empty when the system resolver is used.
std::string dnsOverrideServer();
// Resolves host through the override server (6 s dial timeout); nullopt when
// no override is installed. An error means the lookup failed.
std::optional<std::string> resolveWithOverride(const std::string& host, std::string* error);
