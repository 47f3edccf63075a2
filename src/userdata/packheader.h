#pragma once
// The framing of an encrypted instance pack, read without the instance: a
// four-byte big-endian header length, the JSON header, then the sealed
// archive (AES-256-GCM, the tag at the end).
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

inline constexpr const char* kPackMagic = "TOVRA2";

struct PackHeader {
  std::string salt, nonce;  // raw bytes, from the header's hex
  std::string_view sealed;  // the rest of the data
};

// The messages are the import's own ("文件已损坏", "不是本启动器的加密整合包", …).
Result<PackHeader> readPackHeader(std::string_view data);

enum class Gcm { Seal, Open };
// AES-256-GCM without additional data: Seal appends the tag; Open checks and
// strips it, giving nothing when the key, nonce or bytes do not fit.
std::optional<std::string> gcm(Gcm dir, const std::string& key, const std::string& nonce, std::string_view data);
