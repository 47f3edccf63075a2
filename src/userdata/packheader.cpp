#include "userdata/packheader.h"

#include <openssl/evp.h>

#include <algorithm>

#include "base/json.h"

namespace {

constexpr size_t kNonceLen = 12, kTagLen = 16;

struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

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

Result<PackHeader> readPackHeader(std::string_view data) {
  if (data.size() < 4) return err("文件格式不正确");
  uint64_t n = 0;
  for (int i = 0; i < 4; i++) n = (n << 8) | static_cast<unsigned char>(data[static_cast<size_t>(i)]);
  if (data.size() < n + 4) return err("文件已损坏");
  auto header = parseJson(data.substr(4, n));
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
  if (!salt || !nonce) return err("密码错误或文件损坏");
  return PackHeader{std::move(*salt), std::move(*nonce), data.substr(4 + n)};
}

std::optional<std::string> gcm(Gcm dir, const std::string& key, const std::string& nonce, std::string_view data) {
  bool seal = dir == Gcm::Seal;
  if (key.size() != 32 || nonce.size() != kNonceLen || (!seal && data.size() < kTagLen)) return std::nullopt;
  std::string_view body = seal ? data : data.substr(0, data.size() - kTagLen);
  std::string tag = seal ? std::string(kTagLen, '\0') : std::string(data.substr(body.size()));
  CipherCtx c;
  std::string out(body.size(), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int enc = seal ? 1 : 0, len = 0;
  bool ok = c.p && EVP_CipherInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) == 1 &&
            EVP_CipherInit_ex(c.p, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                              reinterpret_cast<const unsigned char*>(nonce.data()), enc) == 1;
  // EVP takes int lengths: the body goes in pieces.
  size_t done = 0;
  while (ok && done < body.size()) {
    int step = static_cast<int>(std::min<size_t>(body.size() - done, 1u << 30));
    ok = EVP_CipherUpdate(c.p, o + done, &len, reinterpret_cast<const unsigned char*>(body.data() + done), step) == 1;
    done += static_cast<size_t>(len);
  }
  if (ok && !seal) ok = EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag.data()) == 1;
  ok = ok && EVP_CipherFinal_ex(c.p, o + done, &len) == 1;
  if (ok && seal) {
    ok = EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), tag.data()) == 1;
    out += tag;
  }
  if (!ok) return std::nullopt;
  return out;
}
