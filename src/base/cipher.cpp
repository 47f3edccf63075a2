#include "base/cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

struct GcmStream::Ctx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~Ctx() { EVP_CIPHER_CTX_free(p); }
};

GcmStream::GcmStream(bool seal, const std::string& key, const std::string& nonce)
    : c_(std::make_unique<Ctx>()), seal_(seal) {
  int enc = seal ? 1 : 0;
  ok_ = c_->p && key.size() == kGcmKeyLen && nonce.size() == kGcmNonceLen &&
        EVP_CipherInit_ex(c_->p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) == 1 &&
        EVP_CIPHER_CTX_ctrl(c_->p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceLen), nullptr) == 1 &&
        EVP_CipherInit_ex(c_->p, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                          reinterpret_cast<const unsigned char*>(nonce.data()), enc) == 1;
}

GcmStream::~GcmStream() = default;

bool GcmStream::update(const char* in, size_t n, char* out) {
  int len = 0;
  ok_ = ok_ &&
        EVP_CipherUpdate(c_->p, reinterpret_cast<unsigned char*>(out), &len, reinterpret_cast<const unsigned char*>(in),
                         static_cast<int>(n)) == 1 &&
        static_cast<size_t>(len) == n;
  return ok_;
}

std::optional<std::string> GcmStream::sealTag() {
  std::string tag(kGcmTagLen, '\0');
  unsigned char none[32];
  int len = 0;
  if (!ok_ || !seal_ || EVP_CipherFinal_ex(c_->p, none, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c_->p, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagLen), tag.data()) != 1)
    return std::nullopt;
  return tag;
}

bool GcmStream::openTag(std::string tag) {
  unsigned char none[32];
  int len = 0;
  return ok_ && !seal_ && tag.size() == kGcmTagLen &&
         EVP_CIPHER_CTX_ctrl(c_->p, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagLen), tag.data()) == 1 &&
         EVP_CipherFinal_ex(c_->p, none, &len) == 1;
}

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) return err("无法取得随机数");
  return out;
}

std::string base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(len));
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3 + 1, '\0');
  int len = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (len < 0) return std::nullopt;
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad++;
  if (text.size() > 1 && text[text.size() - 2] == '=') pad++;
  out.resize(static_cast<size_t>(len) - pad);
  return out;
}
