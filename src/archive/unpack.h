#pragma once
// Unpacking archives to disk, shared by the whole launcher: every entry's
// name goes through the one safe join (base/files.h) and every byte is
// counted against the same limits.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

class ZipReader;

// The bounds of every unpacking: archives come from outside, may lie in
// their headers and may inflate without end.
struct UnpackLimits {
  uint64_t entryBytes = uint64_t(1) << 30;  // one entry, inflated
  uint64_t totalBytes = uint64_t(8) << 30;  // everything one unpacking writes
  size_t entries = 65536;                   // entries in the archive
};

// Before anything is written: the archive's entry count and the sizes its
// headers declare within the limits, and room for them on dest's disk. (A
// header that under-states its entry is caught as the entry inflates.)
Status checkArchiveFits(const ZipReader& zip, const std::string& dest, const UnpackLimits& limits);

// What one unpacking may still write. Each entry lands whole or not at all;
// one that goes past a limit is refused with a message naming the limit.
class UnpackBudget {
 public:
  explicit UnpackBudget(const UnpackLimits& limits = {}) : limits_(limits) {}
  // Entry i of zip to path (parents made), within what is left.
  Status extract(const ZipReader& zip, size_t i, const std::string& path);
  // For a stream of its own (tar): the most the next entry may write, what
  // one wrote, and the refusal of one that went past room().
  uint64_t room() const;
  void spend(uint64_t n) { used_ += n; }
  Error refuse(const std::string& name);
  // A limit was met: the unpacking stops (an unreadable entry is only skipped).
  bool exceeded() const { return exceeded_; }

 private:
  UnpackLimits limits_;
  uint64_t used_ = 0;
  bool exceeded_ = false;
};

// Unpacks a ZIP archive into dest; entries that would leave dest are skipped.
Status extractZip(const std::string& archive, const std::string& dest, const UnpackLimits& limits = {});
// Unpacks a gzip-compressed TAR into dest; symbolic links only when they
// point inside dest; hard links and devices are skipped.
Status extractTarGz(const std::string& archive, const std::string& dest, const UnpackLimits& limits = {});
// ZIP when the file starts with "PK", else gzip TAR.
Status extractArchive(const std::string& archive, const std::string& dest, const UnpackLimits& limits = {});
