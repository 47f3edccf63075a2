/*
 * Computes SHA-1 through OpenSSL's EVP interface, with one context per stream that reset prepares
 * again for the next input.
 */
#include "net/digest.h"

#include <openssl/evp.h>

#include "base/strings.h"

namespace {
// Fetched once: implicit lookups per digest context cost more than the hashing
// of a small asset.
const EVP_MD* sha1Md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return md;
}
}  // namespace

struct Sha1Stream::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha1Stream::Sha1Stream() : impl_(std::make_unique<Impl>()) { reset(); }
Sha1Stream::~Sha1Stream() = default;

void Sha1Stream::reset() { EVP_DigestInit_ex(impl_->ctx, sha1Md(), nullptr); }

void Sha1Stream::update(const void* data, size_t n) {
  // An empty piece adds nothing to the digest, so OpenSSL is not called for it.
  if (n) EVP_DigestUpdate(impl_->ctx, data, n);
}

std::string Sha1Stream::hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Final ends the context's digest. SHA-1 sets len to 20, which makes 40 hex digits.
  EVP_DigestFinal_ex(impl_->ctx, out, &len);
  return hexLower(out, len);
}

std::string sha1Hex(std::string_view data) {
  Sha1Stream s;
  s.update(data);
  return s.hex();
}
