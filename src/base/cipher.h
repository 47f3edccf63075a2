#pragma once
// Authenticated encryption over OpenSSL (AES-256-GCM without additional
// data), random bytes and base64: what packs and stored credentials need.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

inline constexpr size_t kGcmKeyLen = 32, kGcmNonceLen = 12, kGcmTagLen = 16;

// AES-256-GCM fed in pieces, so nothing need be held whole: sealing gives the
// tag at the end, opening checks it there.
class GcmStream {
 public:
  // key: kGcmKeyLen bytes, nonce: kGcmNonceLen bytes (else ok() is false).
  GcmStream(bool seal, const std::string& key, const std::string& nonce);
  ~GcmStream();
  GcmStream(const GcmStream&) = delete;
  GcmStream& operator=(const GcmStream&) = delete;

  bool ok() const { return ok_; }
  // n bytes of in into out (the same count: GCM adds nothing until the end);
  // n fits an int.
  bool update(const char* in, size_t n, char* out);
  // Seal: the tag; open: whether tag authenticates everything fed.
  std::optional<std::string> sealTag();
  bool openTag(std::string tag);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> c_;
  bool seal_;
  bool ok_ = false;
};

// n bytes from the system's strong random source.
Result<std::string> randomBytes(size_t n);

std::string base64Encode(std::string_view bytes);
// nullopt when text is not base64 (its length a multiple of 4).
std::optional<std::string> base64Decode(std::string_view text);
