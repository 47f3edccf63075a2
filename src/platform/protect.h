#pragma once
// Protection of stored credentials for the current user: on Windows the
// user-bound data protection service, elsewhere AES-256-GCM under a per-user
// key file kept (mode 0600) in the data directory.
#include <string>

#include "base/result.h"

// Protects plain for this user; the result is plain text fit for a JSON
// file and carries a recognisable prefix. An empty value stays empty.
Result<std::string> protectSecret(const std::string& dataDir, const std::string& plain);

// Reverses protectSecret. A value without the prefix is an older plain
// value and comes back unchanged.
Result<std::string> unprotectSecret(const std::string& dataDir, const std::string& stored);

// Whether stored carries the protected form's prefix.
bool isProtectedSecret(const std::string& stored);
