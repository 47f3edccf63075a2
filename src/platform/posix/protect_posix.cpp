/*
 * Seals credentials into printable text and opens them again, with AES-GCM under a key file in the
 * data directory. Both directions get the key from loadKey, but only sealing may create it, since
 * a fresh key cannot open text sealed under another. The prefix tells sealed text from plain text,
 * which unprotectSecret hands back as it is.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string_view>

#include "base/cipher.h"
#include "base/files.h"
#include "base/strings.h"
#include "platform/protect.h"

namespace {

// Part of the stored format: if it changed, values sealed earlier would be taken for plain text.
constexpr const char* kPrefix = "tovra-aesgcm:";
std::mutex keyMu;  // one creator of the key file at a time

// The per-user key: created once with 0600 (never through a wider mode),
// then read back on every use.
Result<std::string> loadKey(const std::string& dataDir, bool create) {
  // Held from the read to the finished write, so a second thread finds the complete key and does
  // not create its own.
  std::lock_guard lk(keyMu);
  std::string path = joinPath(dataDir, "account.key");
  if (auto existing = readFile(path); existing.ok()) {
    // A key of the wrong length is an error and is not replaced, as a new key would make
    // everything sealed before unreadable.
    if (existing->size() != kGcmKeyLen) return err("凭据密钥文件无效");
    return existing.value();
  }
  if (!create) return err("凭据密钥文件缺失");
  if (Status st = makeDirs(dataDir); !st.ok()) return st.error();
  auto key = randomBytes(kGcmKeyLen);
  if (!key.ok()) return err("无法生成凭据密钥");
  // O_EXCL makes this fail if the file exists by now, for instance made by another process, so an
  // existing key is not overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return err(strf("无法创建凭据密钥：%s", errnoText(errno).c_str()));
  bool ok = ::write(fd, key->data(), key->size()) == static_cast<ssize_t>(key->size());
  // close stands first so that it runs even after a failed write; an error it reports counts as a
  // failed write too. The partial file is then removed, or later calls would stop at the length
  // check.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    return err("无法写入凭据密钥");
  }
  return key;
}

}  // namespace

bool isProtectedSecret(const std::string& stored) { return startsWith(stored, kPrefix); }

Result<std::string> protectSecret(const std::string& dataDir, const std::string& plain) {
  if (plain.empty()) return std::string();
  auto key = loadKey(dataDir, true);
  if (!key.ok()) return key.error();
  // A new nonce for each call: GCM loses its protection when one is repeated under the same key.
  auto nonce = randomBytes(kGcmNonceLen);
  if (!nonce.ok()) return err("无法生成随机数");
  // Stored as nonce, sealed bytes, tag.
  std::string sealed(plain.size(), '\0');
  GcmStream gcm(true, *key, *nonce);
  std::optional<std::string> tag;
  if (gcm.update(plain.data(), plain.size(), sealed.data())) tag = gcm.sealTag();
  if (!tag) return err("凭据加密失败");
  return kPrefix + base64Encode(*nonce + sealed + *tag);
}

Result<std::string> unprotectSecret(const std::string& dataDir, const std::string& stored) {
  if (!isProtectedSecret(stored)) return stored;
  auto raw = base64Decode(std::string_view(stored).substr(std::string_view(kPrefix).size()));
  if (!raw) return err("凭据格式无效");
  // Also keeps the unsigned subtraction for ctLen from wrapping. Exactly nonce plus tag passes and
  // gives a ctLen of 0.
  if (raw->size() < kGcmNonceLen + kGcmTagLen) return err("凭据格式无效");
  auto key = loadKey(dataDir, false);
  if (!key.ok()) return key.error();
  size_t ctLen = raw->size() - kGcmNonceLen - kGcmTagLen;
  std::string plain(ctLen, '\0');
  GcmStream gcm(false, *key, raw->substr(0, kGcmNonceLen));
  // The bytes in plain are unverified until openTag accepts the tag, so they are returned only
  // after it has.
  bool ok =
      gcm.update(raw->data() + kGcmNonceLen, ctLen, plain.data()) && gcm.openTag(raw->substr(kGcmNonceLen + ctLen));
  if (!ok) return err("凭据解密失败");
  return plain;
}
