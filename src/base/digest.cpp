#include "base/digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>

#include "base/files.h"
#include "base/strings.h"

namespace {

// Fetched once: implicit lookups per digest context cost more than the hashing
// of a small asset.
const EVP_MD* mdOf(DigestAlgo algo) {
  static EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static EVP_MD* sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  static EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  switch (algo) {
    case DigestAlgo::SHA256: return sha256;
    case DigestAlgo::SHA512: return sha512;
    case DigestAlgo::MD5: return md5;
    default: return sha1;
  }
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

struct DigestStream::Impl {
  const EVP_MD* md;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  explicit Impl(const EVP_MD* m) : md(m) {}
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

DigestStream::DigestStream(DigestAlgo algo) : impl_(std::make_unique<Impl>(mdOf(algo))) { reset(); }
DigestStream::~DigestStream() = default;

void DigestStream::reset() { EVP_DigestInit_ex(impl_->ctx, impl_->md, nullptr); }

void DigestStream::update(const void* data, size_t n) {
  if (n) EVP_DigestUpdate(impl_->ctx, data, n);
}

std::string DigestStream::bytes() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string DigestStream::hex() {
  // This finishes the stream as well, so a digest can be taken as bytes or as hex, not both
  // without a reset and new data.
  std::string raw = bytes();
  return hexLower(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string digestHex(DigestAlgo algo, std::string_view data) {
  DigestStream s(algo);
  s.update(data);
  return s.hex();
}

Status hashFileInto(const std::string& path, DigestStream& h, int64_t limit) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return err(errnoText(errno));
  // Reads already come in blocks of up to 1 MiB, so stdio's own buffer would add nothing.
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  constexpr size_t kBuf = 1 << 20;
  // Per call, not per thread: a thread_local with a destructor is not safe
  // with every C++ runtime (MinGW's frees its storage before running it).
  std::unique_ptr<char[]> buf(new char[kBuf]);
  int64_t left = limit;
  // A limit of 1.5 MiB reads 1 MiB, then 0.5 MiB. With limit 0 nothing is read, though the file
  // must still open.
  while (limit < 0 || left > 0) {
    size_t want = limit < 0 ? kBuf : static_cast<size_t>(std::min<int64_t>(left, kBuf));
    size_t got = std::fread(buf.get(), 1, want, f.get());
    h.update(buf.get(), got);
    left -= static_cast<int64_t>(got);
    // A short read means the end or an error. A file shorter than limit is hashed whole and counts
    // as success; after an error h has already taken in part of the data.
    if (got < want) {
      if (std::ferror(f.get())) return err(errnoText(errno));
      break;
    }
  }
  return {};
}

Result<std::string> fileDigestHex(DigestAlgo algo, const std::string& path) {
  DigestStream h(algo);
  if (auto st = hashFileInto(path, h); !st.ok()) return st.error();
  return h.hex();
}
