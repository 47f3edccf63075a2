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

Result<std::string> readFile(const std::string& path) {
  // A folder opens as a stream on some systems and reports a huge size.
  if (isDir(path)) return err(strf("read %s: %s", path.c_str(), errnoText(EISDIR).c_str()));
  std::ifstream in(path, std::ios::binary);
  if (!in) return err(strf("open %s: %s", path.c_str(), errnoText(errno).c_str()));
  std::string data;
  in.seekg(0, std::ios::end);
  auto size = in.tellg();
  if (size > 0) {
    data.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(data.data(), size);
    data.resize(static_cast<size_t>(in.gcount()));
  } else {
    in.clear();
    in.seekg(0);
    data.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (in.bad()) return err(strf("read %s: %s", path.c_str(), errnoText(errno).c_str()));
  return data;
}

Status writeFile(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return err(strf("open %s: %s", path.c_str(), errnoText(errno).c_str()));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) return err(strf("write %s: %s", path.c_str(), errnoText(errno).c_str()));
  return {};
}

Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  static std::atomic<unsigned> counter{0};
  std::string tmp = strf("%s.tmp-%u-%lld", path.c_str(), counter++, static_cast<long long>(nowUnixNanos() % 1000000));
  if (Status st = writeFile(tmp, data); !st.ok()) {
    std::error_code ec;
    fs::remove(tmp, ec);
    return st;
  }
  std::error_code ec;
  fs::permissions(tmp, static_cast<fs::perms>(mode), fs::perm_options::replace, ec);
  fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return err(strf("rename %s: %s", path.c_str(), ec.message().c_str()));
  }
  return {};
}

Status makeDirs(const std::string& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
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
  std::string s = p.string();
  // "/a/b/" and "/a/b" are one folder.
  while (s.size() > 1 && (s.back() == '/' || s.back() == fs::path::preferred_separator)) s.pop_back();
  return s;
}

bool pathWithin(const fs::path& base, const fs::path& child) {
  auto b = absoluteClean(base.string());
  auto c = absoluteClean(child.string());
  if (!b || !c) return false;
  fs::path rel = fs::path(*c).lexically_relative(*b);
  return !rel.empty() && *rel.begin() != "..";
}

bool isPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<std::string> joinInside(const std::string& base, std::string_view relName) {
  if (relName.empty() || relName.find('\0') != std::string_view::npos)
    return err(strf("非法路径：%.*s", static_cast<int>(relName.size()), relName.data()));
  fs::path rel(relName);
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
    return err(strf("非法路径：%.*s", static_cast<int>(relName.size()), relName.data()));
  for (const auto& part : rel)
    if (part == "..") return err(strf("非法路径：%.*s", static_cast<int>(relName.size()), relName.data()));
  fs::path joined = fs::path(base) / rel;
  if (!pathWithin(base, joined) || fs::absolute(joined).lexically_normal() == fs::absolute(base).lexically_normal())
    return err(strf("非法路径：%.*s", static_cast<int>(relName.size()), relName.data()));
  return joined.lexically_normal().string();
}

int64_t dirSize(const std::string& dir) {
  int64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  while (!ec && it != end) {
    std::error_code e2;
    if (it->is_symlink(e2)) {
      // a link adds nothing and is not followed
    } else if (it->is_regular_file(e2)) {
      auto size = it->file_size(e2);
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
