#pragma once
// Reading single entries of a ZIP archive (in memory or on disk) under
// limits: archives from outside may lie in their headers or inflate without
// end, so every read is bounded by what the caller allows.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

class ZipReader {
 public:
  ~ZipReader();
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;

  // The bytes must outlive the reader.
  static Result<ZipReader> openMemory(std::string_view bytes);
  static Result<ZipReader> openFile(const std::string& path);

  size_t count() const;
  std::string name(size_t i) const;
  // A folder entry: its name ends in "/" or its mode says so.
  bool isDir(size_t i) const;
  // The size the central directory claims (not trusted by read).
  uint64_t declaredSize(size_t i) const;
  // The index of the entry named exactly name.
  std::optional<size_t> find(const std::string& name) const;
  // Inflates entry i whole. Fails when it yields more than limit bytes, or
  // more than its header declares; reads stop there.
  Result<std::string> read(size_t i, uint64_t limit) const;
  // Inflates entry i into path (parents made) under the same limit, whole or
  // not at all: written under a name aside and renamed over path once
  // complete, so a link at path is replaced, never followed.
  Status extract(size_t i, const std::string& path, uint64_t limit) const;

 private:
  // Feeds the inflated bytes of entry i to sink (false: stop) within limit.
  Status stream(size_t i, uint64_t limit, const std::function<bool(const char*, size_t)>& sink) const;
  struct Impl;
  explicit ZipReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Thrown-away text for an entry that inflates past its limit, so callers can
// tell it from other read errors.
inline constexpr std::string_view kZipEntryTooLarge = "entry larger than allowed";
// The text for an entry that inflates past the size its header declares: the
// archive lies (or is damaged), and nothing of it is to be trusted further.
inline constexpr std::string_view kZipEntryLies = "entry larger than its header says";
