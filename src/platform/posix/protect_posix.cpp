/*
 * Encrypts credentials with AES-256-GCM into prefixed base64 text, and back. protectSecret and
 * unprotectSecret both get the key through loadKey, but only the first may create the key file.
 * The encoded bytes are laid out as nonce, ciphertext, tag; the two functions must agree on that
 * order and on the length constants, and changing either makes stored values unreadable.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "platform/protect.h"

namespace {

constexpr const char* kPrefix = "tovra-aesgcm:";
constexpr size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;
std::mutex keyMu;  // one creator of the key file at a time

std::string base64(const unsigned char* data, size_t n) {
  // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock writes: 29
  // bytes need 41, and the resize then leaves 40.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

Result<std::vector<unsigned char>> unbase64(const std::string& text) {
  if (text.size() % 4 != 0) return err("凭据格式无效");
  std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
  int len =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (len < 0) return err("凭据格式无效");
  // EVP_DecodeBlock counts padding as decoded zero bytes: 40 characters ending in one '=' report
  // 30, and dropping one gives back 29.
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad++;
  if (text.size() > 1 && text[text.size() - 2] == '=') pad++;
  out.resize(static_cast<size_t>(len) - pad);
  return out;
}

// The per-user key: created once with 0600 (never through a wider mode),
// then read back on every use.
Result<std::string> loadKey(const std::string& dataDir, bool create) {
  std::lock_guard lk(keyMu);
  std::string path = joinPath(dataDir, "account.key");
  if (auto existing = readFile(path); existing.ok()) {
    if (existing->size() != kKeyLen) return err("凭据密钥文件无效");
    return existing.value();
  }
  // Decryption asks with create false: a new key could not open anything encrypted under the lost
  // one.
  if (!create) return err("凭据密钥文件缺失");
  if (Status st = makeDirs(dataDir); !st.ok()) return st.error();
  unsigned char key[kKeyLen];
  if (RAND_bytes(key, sizeof key) != 1) return err("无法生成凭据密钥");
  // The mutex covers only this process; O_EXCL makes the open fail if another one created the file
  // since the read above.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return err(strf("无法创建凭据密钥：%s", errnoText(errno).c_str()));
  bool ok = ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key);
  // close stands first in the expression so that it runs even after a failed write.
  ok = ::close(fd) == 0 && ok;
  // A short key file left behind would be rejected by the size check on later calls.
  if (!ok) {
    ::unlink(path.c_str());
    return err("无法写入凭据密钥");
  }
  return std::string(reinterpret_cast<char*>(key), sizeof key);
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

bool isProtectedSecret(const std::string& stored) { return startsWith(stored, kPrefix); }

Result<std::string> protectSecret(const std::string& dataDir, const std::string& plain) {
  if (plain.empty()) return std::string();
  auto key = loadKey(dataDir, true);
  if (!key.ok()) return key.error();
  std::vector<unsigned char> buf(kNonceLen + plain.size() + kTagLen);
  // Each value gets a fresh nonce, since repeating one under the same key breaks GCM's protection.
  if (RAND_bytes(buf.data(), kNonceLen) != 1) return err("无法生成随机数");
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok =
      ctx &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                         buf.data()) == 1 &&
      EVP_EncryptUpdate(ctx.get(), buf.data() + kNonceLen, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), buf.data() + kNonceLen + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, buf.data() + kNonceLen + plain.size()) == 1;
  if (!ok) return err("凭据加密失败");
  return kPrefix + base64(buf.data(), buf.size());
}

Result<std::string> unprotectSecret(const std::string& dataDir, const std::string& stored) {
  if (!isProtectedSecret(stored)) return stored;
  auto raw = unbase64(stored.substr(std::string(kPrefix).size()));
  if (!raw.ok()) return raw.error();
  // Nonce and tag alone take 28 bytes; with anything shorter, ctLen below would wrap around.
  if (raw->size() < kNonceLen + kTagLen) return err("凭据格式无效");
  auto key = loadKey(dataDir, false);
  if (!key.ok()) return key.error();
  size_t ctLen = raw->size() - kNonceLen - kTagLen;
  std::string plain(ctLen, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  unsigned char* tag = raw->data() + kNonceLen + ctLen;
  // The tag must be set before EVP_DecryptFinal_ex, which checks it; until that succeeds plain
  // holds unverified bytes and must not be returned.
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(key->data()), raw->data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, raw->data() + kNonceLen,
                              static_cast<int>(ctLen)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  if (!ok) return err("凭据解密失败");
  return plain;
}
