#include "base/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/clock.h"
#include "base/strings.h"

std::string errnoText(int e) { return std::strerror(e); }

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  return (fs::path(a) / fs::path(b)).string();
}

Result<std::string> readFile(const std::string& path, size_t maxBytes) {
  // Only regular files: a folder opens as a stream on some systems, a pipe
  // blocks the open, and a device such as /dev/zero never ends.
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec) return err(strf("open %s: %s", path.c_str(), ec.message().c_str()));
  if (st.type() == fs::file_type::directory) return err(strf("read %s: %s", path.c_str(), errnoText(EISDIR).c_str()));
  if (st.type() != fs::file_type::regular) return err(strf("read %s: not a regular file", path.c_str()));
  std::ifstream in(path, std::ios::binary);
  if (!in) return err(strf("open %s: %s", path.c_str(), errnoText(errno).c_str()));
  // Read in steps rather than trusting the size: a file still growing must
  // not be read without end.
  std::string data;
  char buf[65536];
  // The last, short read sets both the end and fail flags and ends the loop, yet its bytes still
  // count, so gcount is appended before the stream is tested again. Only bad() marks a real read
  // error. A file of exactly maxBytes passes; a larger one is refused after at most one extra
  // buffer.
  while (in) {
    in.read(buf, sizeof buf);
    data.append(buf, static_cast<size_t>(in.gcount()));
    if (data.size() > maxBytes)
      return err(strf("read %s: larger than %llu bytes", path.c_str(), static_cast<unsigned long long>(maxBytes)));
  }
  if (in.bad()) return err(strf("read %s: %s", path.c_str(), errnoText(errno).c_str()));
  return data;
}

Status writeFile(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return err(strf("open %s: %s", path.c_str(), errnoText(errno).c_str()));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Buffered bytes may reach the system only on close, so a full disk can show up here. The stream
  // is therefore checked after closing, not after write.
  out.close();
  if (!out) return err(strf("write %s: %s", path.c_str(), errnoText(errno).c_str()));
  return {};
}

std::string asideName(const std::string& path) {
  // The counter keeps names apart between threads of one process. It restarts at 0 with each run,
  // so the clock part makes a clash with a leftover from an earlier run unlikely.
  static std::atomic<unsigned> counter{0};
  return strf("%s.tmp-%u-%lld", path.c_str(), counter++, static_cast<long long>(nowUnixNanos() % 1000000));
}

Result<std::string> makeAsideDir(const std::string& path) {
  std::error_code ec;
  for (int i = 0; i < 16; i++) {
    std::string dir = asideName(path);
    if (fs::create_directory(dir, ec)) return dir;
    if (ec) return err(ec.message());
  }
  return err(errnoText(EEXIST));
}

void TempFile::remove() {
  std::error_code ec;
  // An empty path means nothing is owned, as after a move. The error is dropped because a file
  // already renamed away is a normal case.
  if (!path_.empty()) fs::remove(path_, ec);
}

Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  // The temporary file shares the target's folder because a rename cannot cross file systems.
  std::string tmp = asideName(path);
  if (Status st = writeFile(tmp, data); !st.ok()) {
    std::error_code ec;
    fs::remove(tmp, ec);
    return st;
  }
  std::error_code ec;
  fs::permissions(tmp, static_cast<fs::perms>(mode), fs::perm_options::replace, ec);
  // The rename overwrites ec, so its outcome alone decides success; the result of setting the mode
  // is not reported.
  fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return err(strf("rename %s: %s", path.c_str(), ec.message().c_str()));
  }
  return {};
}

// "<name>.tmp-<n>-<n>", the names asideName gives, and the ".part" a
// download to such a name writes first.
static bool isTempName(const std::string& name) {
  auto at = name.rfind(".tmp-");
  if (at == std::string::npos || at == 0) return false;
  std::string_view rest = std::string_view(name).substr(at + 5);
  if (rest.ends_with(".part")) rest.remove_suffix(5);
  auto dash = rest.find('-');
  return dash != std::string_view::npos && dash > 0 && dash + 1 < rest.size() &&
         rest.find_first_not_of("0123456789-") == std::string_view::npos;
}

// Removes the entries of dir (not below it) of the given type whose name
// picks; a folder with everything in it. Returns how many went.
static int removeEntries(const std::string& dir, fs::file_type type, bool (*picks)(const std::string& name)) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // The entry itself, never what a link points to.
    if (it->symlink_status(e2).type() != type || !picks(it->path().filename().string())) continue;
    if (type == fs::file_type::directory ? fs::remove_all(it->path(), e2) > 0 : fs::remove(it->path(), e2)) removed++;
  }
  return removed;
}

int removeStaleTemps(const std::string& dir) { return removeEntries(dir, fs::file_type::regular, isTempName); }

int removeStaleTempDirs(const std::string& dir) { return removeEntries(dir, fs::file_type::directory, isTempName); }

int removeStaleParts(const std::string& dir) {
  return removeEntries(dir, fs::file_type::regular, [](const std::string& name) { return name.ends_with(".part"); });
}

Status makeDirs(const std::string& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  // An error matters only if there is still no folder afterwards; one that exists by then is as
  // good as one created here.
  if (ec && !isDir(dir)) return err(strf("mkdir %s: %s", dir.c_str(), ec.message().c_str()));
  return {};
}

bool isDir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool isRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<std::string> absoluteClean(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec).lexically_normal();
  if (ec) return std::nullopt;
  // The loop below stops at one character, so the root "/" survives.
  std::string s = p.string();
  // "/a/b/" and "/a/b" are one folder.
  while (s.size() > 1 && (s.back() == '/' || s.back() == fs::path::preferred_separator)) s.pop_back();
  return s;
}

bool pathWithin(const fs::path& base, const fs::path& child) {
  auto b = absoluteClean(base.string());
  auto c = absoluteClean(child.string());
  if (!b || !c) return false;
  // Comparing path parts rather than text prefixes keeps siblings out: from "/a/b", "/a/bc" is
  // "../bc" and fails, while "/a/b/c" is "c" and passes. Equal paths give "." and pass. Paths with
  // different roots give an empty result and fail.
  fs::path rel = fs::path(*c).lexically_relative(*b);
  return !rel.empty() && *rel.begin() != "..";
}

bool isPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The backslash is refused on every platform, since it separates folders on Windows.
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

namespace {

// Decodes one UTF-8 character at s[i]; advances i; -1 when malformed.
long nextCodePoint(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length; 0 marks a stray continuation byte or an invalid
  // lead. For C3 A9 the length is 2, the mask 0x1F leaves 3, and 3 << 6 | 0x29 gives 0xE9.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return -1;
  long cp = len == 1 ? c : c & (0x7F >> len);
  for (int k = 1; k < len; k++) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (d & 0x3F);
  }
  // The smallest value each length may encode, indexed by length. Without it C0 AF would decode to
  // 0x2F, a second spelling of "/". Surrogates are refused as well.
  static const long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += len;
  return cp;
}

bool dotLike(long cp) { return cp == '.' || cp == 0xFF0E || cp == 0x2024 || cp == 0xFE52 || cp == 0xFF61; }
bool slashLike(long cp) {
  for (long x : {0x2215L, 0x2044L, 0xFF0FL, 0x29F8L, 0x2571L, 0xFF3CL, 0x29F5L, 0x29F9L, 0xFE68L, 0x2216L})
    if (cp == x) return true;
  return false;
}

}  // namespace

bool isPortableName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  bool onlyDots = true;
  long last = 0;
  for (size_t i = 0; i < name.size();) {
    long cp = nextCodePoint(name, i);
    if (cp < 0 || cp < 0x20 || cp == 0x7F || slashLike(cp)) return false;
    // The range test must come before the cast: U+013A cut to one byte would look like ":".
    if (cp < 0x80 && std::string_view("<>:\"/\\|?*").find(static_cast<char>(cp)) != std::string_view::npos)
      return false;
    if (!dotLike(cp) && cp != ' ') onlyDots = false;
    last = cp;
  }
  // Windows drops trailing dots and spaces, so such a name would open a different file there.
  if (onlyDots || dotLike(last) || last == ' ') return false;
  // Device names, also with an extension ("nul.txt") and with superscript digits.
  std::string stem = toLowerAscii(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (const char* dev : {"con", "prn", "aux", "nul", "conin$", "conout$"})
    if (stem == dev) return false;
  // A superscript digit takes two bytes in UTF-8, so it is compared as a string. "com1" is
  // refused, while "com" and "com10" pass.
  if (stem.size() >= 4 && (stem.starts_with("com") || stem.starts_with("lpt"))) {
    std::string_view digit = std::string_view(stem).substr(3);
    if ((digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00b9" || digit == "\u00b2" ||
        digit == "\u00b3")
      return false;
  }
  return true;
}

bool resolvesInside(const std::string& base, const std::string& path) {
  std::error_code ec1, ec2;
  fs::path b = fs::weakly_canonical(base, ec1);
  fs::path p = fs::weakly_canonical(path, ec2);
  if (ec1 || ec2) return false;
  return pathWithin(b, p) && b.lexically_normal() != p.lexically_normal();
}

Result<std::string> joinInside(const std::string& base, std::string_view name, JoinRules rules) {
  auto refuse = [&] { return err(strf("非法路径：%.*s", static_cast<int>(name.size()), name.data())); };
  if (base.empty() || name.find('\0') != std::string_view::npos) return refuse();
  std::string text(name);
  if (rules.anyHost) {
    text = replaceAll(text, "\\", "/");
    if (startsWith(text, "/") || (text.size() >= 2 && text[1] == ':')) return refuse();
  }
  fs::path rel(text);
  if (rules.foldClimbs) {
    rel = (fs::path("/") / rel).lexically_normal().relative_path();
  } else if (text.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) {
    return refuse();
  }
  auto joined = absoluteClean((fs::path(base) / rel).string());
  auto top = absoluteClean(base);
  if (!joined || !top || !pathWithin(*top, *joined)) return refuse();
  bool itself = *joined == *top;
  if (itself && !rules.foldClimbs) return refuse();
  if (rules.throughLinks && !itself && !resolvesInside(*top, *joined)) return refuse();
  return *joined;
}

int64_t dirSize(const std::string& dir) {
  int64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  while (!ec && it != end) {
    std::error_code e2;
    // Must come first, because is_regular_file follows links and would count the target's size.
    if (it->is_symlink(e2)) {
      // a link adds nothing and is not followed
    } else if (it->is_regular_file(e2)) {
      auto size = it->file_size(e2);
      // On failure file_size returns the largest unsigned value, so it is added only when no error
      // was set.
      if (!e2) total += static_cast<int64_t>(size);
    }
    it.increment(ec);
    if (ec) {
      // Skip the entry that failed and keep walking.
      ec.clear();
      if (it == end) break;
    }
  }
  return total;
}

Status checkFreeSpace(const std::string& path, uint64_t bytes) {
  std::error_code ec;
  fs::path at = fs::absolute(path, ec);
  while (!at.empty() && !fs::exists(at, ec) && at.has_parent_path() && at.parent_path() != at) at = at.parent_path();
  fs::space_info info = fs::space(at, ec);
  if (ec) return {};
  constexpr uint64_t kSpare = uint64_t(64) << 20;
  if (bytes + kSpare <= info.available) return {};
  return err(strf("磁盘空间不足：需要 %llu MB，可用 %llu MB", static_cast<unsigned long long>((bytes + kSpare) >> 20),
                  static_cast<unsigned long long>(info.available >> 20)));
}

bool isPortablePath(std::string_view rel) {
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view step = rel.substr(start, end - start);
    if (!step.empty() && step != "." && step != ".." && !isPortableName(step)) return false;
    start = end + 1;
  }
  return true;
}
