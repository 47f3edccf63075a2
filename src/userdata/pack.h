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

// Writes the archive of the instance's mods, config, options.txt,
// servers.dat and servers.json, in that order, to path; unreadable files are
// left out.
Status zipInstance(const std::string& dir, const std::string& path);

// Writes the pack of the current instance to path, piece by piece (memory
// stays flat whatever the instance holds); path gets the pack only once it
// is whole.
Status exportEncryptedPackTo(App& app, const std::string& password, const std::string& path);
// The same pack as bytes (made on disk, then read back).
Result<std::string> exportEncryptedPack(App& app, const std::string& password);
// {"files": number of files written}. The archive is decrypted to a
// temporary file and unpacked only after its tag checks out.
Result<Json> importEncryptedPack(App& app, std::string_view data, const std::string& password);
Result<Json> importEncryptedPackFile(App& app, const std::string& path, const std::string& password);
