/*
 * Walks folders, copies files and cleans names for the other user data code. The walk sorts each
 * folder's entries before it descends and appends to one shared list, so the result does not
 * depend on the order the file system reports. codePoints turns bytes into code points, which
 * sanitizeDir filters and appendUtf8 encodes again. copyFileBytes writes straight to the target
 * unless a hash is asked for; then it works under a temporary name first.
 */
#include "userdata/tree.h"

#include <algorithm>
#include <ctime>
#include <memory>

#include "base/clock.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/strings.h"
#include "platform/clock.h"
#include "platform/filecopy.h"

namespace {

Status walkInto(const fs::path& dir, const std::string& relPrefix, WalkErrors onError, std::vector<TreeFile>& out) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  // Entries are gathered before any is used, so with Skip a folder whose listing breaks off adds
  // nothing at all, not a part.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) {
    if (onError == WalkErrors::Skip) return {};
    return err(strf("open %s: %s", dir.string().c_str(), ec.message().c_str()));
  }
  // A folder sorts by its bare name: "a" and all below it come before "a.txt", though the plain
  // string "a/x" would sort after "a.txt".
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& e : entries) {
    std::string name = e.path().filename().string();
    std::string rel = relPrefix.empty() ? name : relPrefix + "/" + name;
    std::error_code sec;
    auto st = e.symlink_status(sec);
    if (sec) {
      if (onError == WalkErrors::Stop)
        return err(strf("stat %s: %s", e.path().string().c_str(), sec.message().c_str()));
      continue;
    }
    if (fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) {
      if (Status s = walkInto(e.path(), rel, onError, out); !s.ok()) return s;
    } else if (fs::is_regular_file(st)) {
      auto size = e.file_size(sec);
      out.push_back(TreeFile{rel, e.path().string(), sec ? 0 : static_cast<int64_t>(size)});
    }
  }
  return {};
}

}  // namespace

Result<std::vector<TreeFile>> walkFiles(const std::string& dir, WalkErrors onError) {
  std::vector<TreeFile> out;
  if (Status st = walkInto(dir, "", onError, out); !st.ok()) return st.error();
  return out;
}

bool isDeviceName(std::string_view name) {
  // Only the part before the first dot counts, less trailing spaces: "Con .tar.gz" becomes "con".
  std::string base = toLowerAscii(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  // "com1" and "lpt9" match; "com0" and "com10" do not.
  return base.size() == 4 && (startsWith(base, "com") || startsWith(base, "lpt")) && base[3] >= '1' && base[3] <= '9';
}

bool isSafeEntryName(std::string_view name) { return isPlainName(name) && name.size() <= 255 && !isDeviceName(name); }

std::string stampNow() { return formatLocalTime(std::time(nullptr), "%Y%m%d-%H%M%S"); }

std::u32string codePoints(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length; 0 marks a stray continuation byte or one above 0xF7. For C3
    // A9 the length is 2, 0xC3 & 0x1F leaves 3, and 3 << 6 | 0x29 gives U+00E9.
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = len > 0 && i + static_cast<size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; k++) {
      unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid too.
    static const char32_t minOf[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < minOf[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      // Only one byte is skipped, so a good byte after a bad one is read afresh: C3 41 gives
      // U+FFFD and then "A".
      i++;
      continue;
    }
    out.push_back(cp);
    i += static_cast<size_t>(len);
  }
  return out;
}

Result<int64_t> copyFileBytes(const std::string& src, const std::string& dst, DigestStream* hash) {
  if (Status st = makeDirs(fs::path(dst).parent_path().string()); !st.ok()) return st.error();
  if (!hash) return copyFileData(src, dst);
  // The hash reads the copy back, so the copy is made under a name of its
  // own (no one truncates it meanwhile) and then takes its place.
  std::string tmp = asideName(dst);
  auto n = copyFileData(src, tmp, [hash](const char* p, size_t len) { hash->update(p, len); });
  std::error_code ec;
  if (n.ok()) fs::rename(tmp, dst, ec);
  if (!n.ok() || ec) {
    // A separate code keeps the rename error in ec for the message below.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    if (n.ok()) return err(strf("rename %s: %s", dst.c_str(), ec.message().c_str()));
  }
  return n;
}

namespace {
// From sanitizeDir only ASCII and U+4E00 to U+9FFF arrive, thus one or three bytes: U+4E2D becomes
// E4 B8 AD.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}
}  // namespace

std::string sanitizeDir(std::string_view name) {
  std::string out;
  for (char32_t c : codePoints(name)) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                (c >= 0x4E00 && c <= 0x9FFF);
    if (keep)
      appendUtf8(out, c);
    else
      out.push_back('_');
  }
  // Dots and separators have become "_" by now, so "../my pack!" ends as "my_pack" and ".." as
  // "snap".
  size_t b = out.find_first_not_of('_');
  if (b == std::string::npos) return "snap";
  size_t e = out.find_last_not_of('_');
  return out.substr(b, e - b + 1);
}
