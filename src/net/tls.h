#pragma once
// The TLS trust set of every outgoing HTTPS connection: the system's roots
// plus the public roots compiled into the executable.
#include <string>

// Builds the pool once: PEM text of every certificate that parses.
std::string buildCAPool();
// Builds the pool and installs it as the process-wide trust set.
void applyCAPool();
// The installed trust set (PEM); builds it on first use when not applied.
const std::string& trustPoolPEM();
