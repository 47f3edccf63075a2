#pragma once
// Small file helpers over std::filesystem; errors come back as values with
// the platform's own text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace fs = std::filesystem;

// Joins path parts with the platform separator.
std::string joinPath(std::string_view a, std::string_view b);
template <class... Rest>
std::string joinPath(std::string_view a, std::string_view b, Rest... rest) {
  return joinPath(joinPath(a, b), rest...);
}

// The whole of a regular file; a folder, pipe, device or a file larger than
// maxBytes is an error.
inline constexpr size_t kMaxReadBytes = size_t(512) << 20;
Result<std::string> readFile(const std::string& path, size_t maxBytes = kMaxReadBytes);
// Creates or truncates path and writes data (mode 0644).
Status writeFile(const std::string& path, std::string_view data);
// Writes to a temporary name beside path and renames it over path, so a crash
// never leaves a torn file. mode is applied to the new file.
Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644);
// A fresh name beside path for writing before renaming into place, in the
// form the start-up sweep of stale temporary files knows.
std::string asideName(const std::string& path);
// A new folder beside path under such a name (made here, so it is no one
// else's); the system's text when it cannot be made.
Result<std::string> makeAsideDir(const std::string& path);
// A temporary file of ours, removed when its owner goes (unless it was
// renamed away meanwhile).
class TempFile {
 public:
  TempFile() = default;
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() { remove(); }
  TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempFile& operator=(TempFile&& o) noexcept {
    if (this != &o) {
      remove();
      path_ = std::move(o.path_);
      o.path_.clear();
    }
    return *this;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  // The file stays: its owner no longer removes it.
  void release() { path_.clear(); }

 private:
  void remove();
  std::string path_;
};
// Removes the temporary files that writes aside left in dir (not below it)
// when the process was killed between writing and renaming; returns how many.
int removeStaleTemps(const std::string& dir);
// The same for folders made aside (makeAsideDir), with everything in them:
// only where no writer of this process can be at work (the start-up sweep).
int removeStaleTempDirs(const std::string& dir);
// Removes the ".part" files of downloads cut short in dir (not below it);
// returns how many.
int removeStaleParts(const std::string& dir);
// Creates dir with its parents (0755).
Status makeDirs(const std::string& dir);

bool isDir(const std::string& path);
bool isRegularFile(const std::string& path);  // after following links

// path made absolute and normalised lexically, without a trailing separator;
// nullopt when the working directory cannot be read.
std::optional<std::string> absoluteClean(const std::string& path);
// The one containment rule. Whether child, once made absolute and normalised lexically, lies inside
// (or is) base. Used to keep outside names within their folder.
bool pathWithin(const fs::path& base, const fs::path& child);
// The same for the real paths (links among the folders that exist followed):
// whether path lies strictly inside base.
bool resolvesInside(const std::string& base, const std::string& path);

// How joinInside reads a name.
struct JoinRules {
  // Climbing steps and a leading separator are folded away instead of
  // refused ("../x" and "/x" land at base/x); the result may be base itself.
  // Archive entries, and names that only pick a file in a folder.
  bool foldClimbs = false;
  // Read as every host would read it: "\" separates folders and a drive
  // ("C:") makes the name absolute. Names written on another system.
  bool anyHost = false;
  // A link among the folders that exist must not lead out either.
  bool throughLinks = false;
};
// The one safe join: a name from outside input joined to base, made absolute
// and normalised lexically. Refused ("非法路径：<name>") when base is empty or
// the name holds a NUL, would leave base, and (unless foldClimbs) when it is
// empty, absolute or names base itself. Climbing steps that stay inside are
// fine: "a/../b" is base/b.
Result<std::string> joinInside(const std::string& base, std::string_view name, JoinRules rules = {});
// Whether name is one plain folder or file name (no separator, not "." or "..").
bool isPlainName(std::string_view name);
// Whether name can be one folder or file name on every system we run on:
// valid UTF-8 of at most 255 bytes, none of the characters Windows forbids
// (<>:"/\|?*, control characters), no device name (CON, NUL, COM1, …, with
// or without an extension), no trailing dot or space, and no character that
// only looks like a dot or a slash ("．．／", "..∕").
bool isPortableName(std::string_view name);
// Whether every folder and file name of the relative path rel ("/" or "\\"
// between them) is portable; "." and empty steps are allowed, ".." is left
// to joinInside.
bool isPortablePath(std::string_view rel);

// Whether bytes more fit on the disk that holds path (or its nearest folder
// that exists), with 64 MB to spare; "磁盘空间不足：…" when they do not. A
// disk whose free space cannot be read is taken to have room.
Status checkFreeSpace(const std::string& path, uint64_t bytes);

// Bytes of the regular files under dir (links and special files add
// nothing; unreadable entries are skipped; a missing dir gives 0).
int64_t dirSize(const std::string& dir);

std::string errnoText(int e);
