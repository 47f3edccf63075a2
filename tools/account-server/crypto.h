#pragma once
// Password hashing, tokens and ids. Passwords are Argon2id strings at the
// interactive limits; tokens are 256 random bits of which only the SHA-256
// digest is ever stored.
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"

namespace accountsrv {

// Initialises libsodium; false when the library cannot run here.
bool cryptoInit();

// Hashes and verifies passwords with at most `workers` Argon2id runs at a
// time: each takes 64 MiB, so an unbounded burst of sign-ins would exhaust
// memory instead of queueing.
class PasswordHasher {
 public:
  explicit PasswordHasher(int workers);
  Result<std::string> hash(std::string_view password);
  bool verify(const std::string& stored, std::string_view password);
  // Same cost as verify() against a real hash; answers a sign-in for an
  // unknown user so that its timing does not tell the name is free.
  void verifyDummy(std::string_view password);
  // False when the reference hash could not be made (no memory at start).
  bool ready() const { return !dummy_.empty(); }

 private:
  class Slot;
  std::mutex mu_;
  std::condition_variable freed_;
  int free_;
  std::string dummy_;
};

// 32 random bytes as 64 lower-case hex digits.
std::string newToken();
// SHA-256 of the token text, raw 32 bytes (the stored form).
std::string tokenDigest(std::string_view token);
// A random version-4 uuid, 8-4-4-4-12 lower-case hex.
std::string newUUID();

}  // namespace accountsrv
