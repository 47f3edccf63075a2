#pragma once
// File-tree helpers shared by saves, snapshots, cleanup and packs: the walk in
// lexical order, the rule for names that arrive in requests, and the check
// that a path really lands inside its folder.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct TreeFile {
  std::string rel;   // relative to the walked folder, "/" between parts
  std::string path;  // full path
  int64_t size = 0;
};

enum class WalkErrors { Stop, Skip };

// The regular files below dir, each folder's entries taken in name order
// (a folder's files where its name sorts). Symbolic links are skipped, never
// followed, so a link inside a save cannot pull in what lies outside it.
Result<std::vector<TreeFile>> walkFiles(const std::string& dir, WalkErrors onError);

// One name from a request for a file or folder of ours: a plain name (no
// separator, NUL, "." or ".."), at most 255 bytes and no Windows device name,
// so it means the same on every host the folders may travel to.
bool isSafeEntryName(std::string_view name);
// CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension, any case.
bool isDeviceName(std::string_view name);

// Local time now in the folder-name format YYYYMMDD-HHMMSS.
std::string stampNow();

// The code points of s read as UTF-8; each invalid byte reads as U+FFFD.
std::u32string codePoints(std::string_view s);

// Copies src to dst (parents created, dst truncated; a link at dst is
// replaced, never written through), feeding the bytes to hash when given:
// then the copy is made aside and renamed into place. The byte count, or
// the first error.
class DigestStream;
Result<int64_t> copyFileBytes(const std::string& src, const std::string& dst, DigestStream* hash = nullptr);

// Cleans a name for a folder or file name: ASCII letters and digits, "-",
// "_" and CJK ideographs stay, everything else becomes "_", "_" trimmed at
// the ends; empty becomes "snap".
std::string sanitizeDir(std::string_view name);
