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
// True when libcurl's TLS is the OpenSSL this executable links, so that the
// trust set can be handed over as one shared certificate store.
bool curlSharesOpenSSL();
// Makes the trust set the certificate store of an OpenSSL SSL_CTX (the
// store is built once and shared by every connection).
void installTrustStore(void* sslCtx);
