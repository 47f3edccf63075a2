#pragma once
// Digests over OpenSSL: SHA-1 (game files), SHA-256 (runtimes, updates, the
// account server's tokens), SHA-512 (Modrinth's files), MD5 (offline player ids). Hex results are lower case.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

enum class DigestAlgo { SHA1, SHA256, SHA512, MD5 };

// Incremental digest, used to verify downloads as they stream in.
class DigestStream {
 public:
  explicit DigestStream(DigestAlgo algo);
  ~DigestStream();
  DigestStream(const DigestStream&) = delete;
  DigestStream& operator=(const DigestStream&) = delete;

  void reset();
  void update(const void* data, size_t n);
  void update(std::string_view s) { update(s.data(), s.size()); }
  // The raw digest; the stream must be reset before further use.
  std::string bytes();
  std::string hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Sha1Stream : public DigestStream {
 public:
  Sha1Stream() : DigestStream(DigestAlgo::SHA1) {}
};

std::string digestHex(DigestAlgo algo, std::string_view data);
inline std::string sha1Hex(std::string_view data) { return digestHex(DigestAlgo::SHA1, data); }
inline std::string sha256Hex(std::string_view data) { return digestHex(DigestAlgo::SHA256, data); }
inline std::string sha512Hex(std::string_view data) { return digestHex(DigestAlgo::SHA512, data); }
inline std::string md5Hex(std::string_view data) { return digestHex(DigestAlgo::MD5, data); }

// Feeds the first limit bytes of path (all when limit < 0) to h.
Status hashFileInto(const std::string& path, DigestStream& h, int64_t limit = -1);
// Digest of a whole file; the error carries the system's text.
Result<std::string> fileDigestHex(DigestAlgo algo, const std::string& path);
inline Result<std::string> fileSHA1(const std::string& path) { return fileDigestHex(DigestAlgo::SHA1, path); }
inline Result<std::string> fileSHA256(const std::string& path) { return fileDigestHex(DigestAlgo::SHA256, path); }
inline Result<std::string> fileSHA512(const std::string& path) { return fileDigestHex(DigestAlgo::SHA512, path); }
