/*
 * Wraps libsodium for password strings, tokens and ids. hash() and verify() each hold a Slot
 * around their Argon2id run, so both draw on the same count of free runs and block while it is
 * zero. The PasswordHasher constructor already makes a hash, so cryptoInit() must have succeeded
 * before one is built.
 */
#include "crypto.h"

#include <sodium.h>

namespace accountsrv {

bool cryptoInit() { return sodium_init() >= 0; }

// Holds one of the hasher's run slots for its lifetime.
class PasswordHasher::Slot {
 public:
  explicit Slot(PasswordHasher& h) : h_(h) {
    std::unique_lock lock(h_.mu_);
    h_.freed_.wait(lock, [&] { return h_.free_ > 0; });
    h_.free_--;
  }
  ~Slot() {
    {
      // The inner scope releases mu_ before the notify, so the woken thread does not run straight
      // into a held lock.
      std::lock_guard lock(h_.mu_);
      h_.free_++;
    }
    h_.freed_.notify_one();
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  PasswordHasher& h_;
};

// free_ must be at least 1 before the body runs: hash() waits for a slot here, and with none it
// would wait forever.
PasswordHasher::PasswordHasher(int workers) : free_(workers > 0 ? workers : 1) {
  auto h = hash(newToken());
  dummy_ = h ? h.value() : std::string();
}

Result<std::string> PasswordHasher::hash(std::string_view password) {
  Slot slot(*this);
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return err("密码哈希失败（内存不足）");
  return std::string(out);
}

bool PasswordHasher::verify(const std::string& stored, std::string_view password) {
  // A string this long leaves no room for the terminating null within crypto_pwhash_STRBYTES, so
  // hash() cannot have made it; it is refused without waiting for a slot.
  if (stored.size() >= crypto_pwhash_STRBYTES) return false;
  Slot slot(*this);
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

void PasswordHasher::verifyDummy(std::string_view password) { (void)verify(dummy_, password); }

std::string newToken() {
  unsigned char random[32];
  randombytes_buf(random, sizeof random);
  char hex[sizeof random * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  return hex;
}

std::string tokenDigest(std::string_view token) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  // The length is passed explicitly because a digest may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string newUUID() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // Only the high bits are forced, the rest stay random: 0xff becomes 0x4f here and 0xbf in b[8].
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  char hex[sizeof b * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, b, sizeof b);
  std::string h(hex);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace accountsrv
