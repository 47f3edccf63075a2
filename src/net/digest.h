#pragma once
// Incremental SHA-1 over OpenSSL, used to verify downloads as they stream in.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class Sha1Stream {
 public:
  Sha1Stream();
  ~Sha1Stream();
  Sha1Stream(const Sha1Stream&) = delete;
  Sha1Stream& operator=(const Sha1Stream&) = delete;

  void reset();
  void update(const void* data, size_t n);
  void update(std::string_view s) { update(s.data(), s.size()); }
  // 40 lower-case hex digits; the stream must be reset before further use.
  std::string hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// SHA-1 of a byte string, 40 lower-case hex digits.
std::string sha1Hex(std::string_view data);
