/*
 * Parses and checks the JSON header of an encrypted pack and turns its hex fields into raw bytes.
 * decodePackHeader looks at the magic first, so a foreign file gets its own message before salt
 * and nonce are judged.
 */
#include "userdata/packheader.h"

#include <algorithm>

#include "base/json.h"

namespace {

// Two digits make one byte in either case: "4a" is 4 * 16 + 10 = 74. Odd length or a foreign
// character gives nullopt, while empty input gives an empty string.
std::optional<std::string> fromHex(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = val(hex[i]), lo = val(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

}  // namespace

Result<PackHeader> decodePackHeader(std::string_view json) {
  auto header = parseJson(json);
  if (!header.ok()) return err("头部解析失败：" + header.msg());
  if (!header->is_object()) return err("头部解析失败：头部不是 JSON 对象");
  const Json* magic = jFindCI(*header, "magic");
  if (!magic || !magic->is_string() || magic->get<std::string>() != kPackMagic) return err("不是本启动器的加密整合包");
  // A missing field reads as empty (and fails to open); one that is not hex
  // cannot be the pack's own.
  auto hexField = [&](const char* key) -> std::optional<std::string> {
    const Json* v = jFindCI(*header, key);
    if (!v || !v->is_string()) return std::string();
    return fromHex(v->get<std::string>());
  };
  auto salt = hexField("salt");
  auto nonce = hexField("nonce");
  // The nonce must have the exact cipher length. The salt may have any length, as it only feeds
  // the hash; a wrong one yields a key that fails at the tag.
  if (!salt || !nonce || nonce->size() != kPackNonceLen) return err("密码错误或文件损坏");
  return PackHeader{std::move(*salt), std::move(*nonce)};
}
