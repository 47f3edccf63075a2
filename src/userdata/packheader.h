#pragma once
// The parts of an encrypted instance pack that need no instance: the JSON
// header (after a four-byte big-endian length) and the cipher, AES-256-GCM
// without additional data, the tag after the sealed archive.
#include <openssl/evp.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

inline constexpr const char* kPackMagic = "TOVRA2";
inline constexpr size_t kPackNonceLen = 12, kPackTagLen = 16;

struct PackHeader {
  std::string salt, nonce;  // raw bytes, from the header's hex
};

// The header's JSON text; the messages are the import's own
// ("头部解析失败：…", "不是本启动器的加密整合包", "密码错误或文件损坏").
Result<PackHeader> decodePackHeader(std::string_view json);

struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
  CipherCtx() = default;
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
};

// AES-256-GCM without additional data, fed in pieces so no pack is ever
// held whole: Seal gives the tag at the end, Open checks it there.
class GcmStream {
 public:
  GcmStream(bool seal, const std::string& key, const std::string& nonce) : seal_(seal) {
    int enc = seal ? 1 : 0;
    ok_ = c_.p && key.size() == 32 && nonce.size() == kPackNonceLen &&
          EVP_CipherInit_ex(c_.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) == 1 &&
          EVP_CIPHER_CTX_ctrl(c_.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kPackNonceLen), nullptr) == 1 &&
          EVP_CipherInit_ex(c_.p, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                            reinterpret_cast<const unsigned char*>(nonce.data()), enc) == 1;
  }
  bool ok() const { return ok_; }
  // n bytes of in into out (the same count: GCM adds nothing until the end);
  // n fits an int.
  bool update(const char* in, size_t n, char* out) {
    int len = 0;
    ok_ = ok_ &&
          EVP_CipherUpdate(c_.p, reinterpret_cast<unsigned char*>(out), &len,
                           reinterpret_cast<const unsigned char*>(in), static_cast<int>(n)) == 1 &&
          static_cast<size_t>(len) == n;
    return ok_;
  }
  // Seal: the tag; Open: whether tag authenticates everything fed.
  std::optional<std::string> sealTag() {
    std::string tag(kPackTagLen, '\0');
    unsigned char none[32];
    int len = 0;
    if (!ok_ || !seal_ || EVP_CipherFinal_ex(c_.p, none, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(c_.p, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kPackTagLen), tag.data()) != 1)
      return std::nullopt;
    return tag;
  }
  bool openTag(std::string tag) {
    unsigned char none[32];
    int len = 0;
    return ok_ && !seal_ && tag.size() == kPackTagLen &&
           EVP_CIPHER_CTX_ctrl(c_.p, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kPackTagLen), tag.data()) == 1 &&
           EVP_CipherFinal_ex(c_.p, none, &len) == 1;
  }

 private:
  CipherCtx c_;
  bool seal_;
  bool ok_ = false;
};
