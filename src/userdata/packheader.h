#pragma once
// The parts of an encrypted instance pack that need no instance: the JSON
// header (after a four-byte big-endian length); the archive after it is
// sealed with base/cipher's GcmStream, the tag last.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/cipher.h"
#include "base/result.h"

inline constexpr const char* kPackMagic = "TOVRA2";
inline constexpr size_t kPackNonceLen = kGcmNonceLen, kPackTagLen = kGcmTagLen;

struct PackHeader {
  std::string salt, nonce;  // raw bytes, from the header's hex
};

// The header's JSON text; the messages are the import's own
// ("头部解析失败：…", "不是本启动器的加密整合包", "密码错误或文件损坏").
Result<PackHeader> decodePackHeader(std::string_view json);
