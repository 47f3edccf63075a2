#pragma once
// Password-protected instance packs: a length-prefixed JSON header, then the
// AES-256-GCM encryption of a ZIP of mods, config, options and server lists.
#include <string>
#include <string_view>

#include "archive/unpack.h"
#include "base/json.h"
#include "base/result.h"
#include "userdata/packheader.h"

class App;

inline constexpr int kPackKeyRounds = 100000;

// SHA-256(salt, password), then kPackKeyRounds times SHA-256(k, salt).
std::string deriveKey(std::string_view password, std::string_view salt);

// The archive of the instance's mods, config, options.txt, servers.dat and
// servers.json, in that order; unreadable files are left out.
Result<std::string> zipInstance(const std::string& dir);

Result<std::string> exportEncryptedPack(App& app, const std::string& password);
// {"files": number of files written}
Result<Json> importEncryptedPack(App& app, std::string_view data, const std::string& password);
