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

Result<std::string> readFile(const std::string& path);
// Creates or truncates path and writes data (mode 0644).
Status writeFile(const std::string& path, std::string_view data);
// Writes to a temporary name beside path and renames it over path, so a crash
// never leaves a torn file. mode is applied to the new file.
Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644);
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
// Joins one name from outside input to base; fails when the result would
// leave base or the name is empty, absolute, "." or "..".
Result<std::string> joinInside(const std::string& base, std::string_view relName);
// Whether name is one plain folder or file name (no separator, not "." or "..").
bool isPlainName(std::string_view name);

// Bytes of the regular files under dir (links and special files add
// nothing; unreadable entries are skipped; a missing dir gives 0).
int64_t dirSize(const std::string& dir);

std::string errnoText(int e);
