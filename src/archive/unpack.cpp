// ZIP and tar.gz unpacking that never writes outside its destination.
#include "archive/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <fstream>
#include <memory>
#include <vector>

#include "base/files.h"
#include "base/strings.h"

Result<std::string> safeJoin(const std::string& base, std::string_view name) {
  // An embedded NUL would cut the name short at the system call, after the
  // check, so such a name is refused outright.
  if (base.empty() || name.find('\0') != std::string_view::npos) return err("invalid argument");
  // Rooting the name at "/" before normalising leaves ".." nothing to climb to: "../../a/b"
  // becomes "/a/b" and lands in base/a/b. Such names are thus pulled inside rather than refused,
  // and pathWithin then checks the outcome.
  fs::path cleaned = (fs::path("/") / fs::path(name)).lexically_normal();
  fs::path joined = fs::path(base) / cleaned.relative_path();
  auto abs = absoluteClean(joined.string());
  if (!abs || !pathWithin(base, joined)) return err("invalid argument");
  return *abs;
}

// Stricter than safeJoin: a name that climbs out or is absolute is refused, not pulled inside. The
// result is never the instance folder itself.
Result<std::string> safeInstJoin(const std::string& instDir, const std::string& rel) {
  auto refuse = [&] { return err(strf("非法路径：%s", rel.c_str())); };
  // Backslashes are turned first so that "..\x" is recognised as climbing on systems where a
  // backslash is an ordinary character.
  std::string name = replaceAll(rel, "\\", "/");
  if (name.empty() || name.find('\0') != std::string::npos || name[0] == '/' || (name.size() >= 2 && name[1] == ':'))
    return refuse();
  // Normalising decides what counts as climbing: "mods/../config" becomes "config" and passes,
  // while "mods/../../x" becomes "../x" and is refused.
  fs::path cleaned = fs::path(name).lexically_normal();
  std::string c = cleaned.generic_string();
  if (c.empty() || c == "." || c == "./" || c == ".." || startsWith(c, "../")) return refuse();
  fs::path joined = (fs::path(instDir) / cleaned).lexically_normal();
  if (!pathWithin(instDir, joined) || joined == fs::path(instDir).lexically_normal()) return refuse();
  // The names may stay inside while a link among the folders leads out.
  std::error_code e1, e2;
  // weakly_canonical resolves links in the part that exists and handles the rest by name only, so
  // the target need not exist yet. Both sides are resolved because instDir may itself lie behind a
  // link.
  fs::path realBase = fs::weakly_canonical(instDir, e1), realPath = fs::weakly_canonical(joined, e2);
  if (e1 || e2 || !pathWithin(realBase, realPath) || realBase == realPath) return refuse();
  return joined.string();
}

namespace {

// Whether some folder between dest and target (exclusive) is a symbolic link:
// writing through it could land anywhere, whatever the names say.
bool passesThroughLink(const std::string& dest, const std::string& target) {
  std::error_code ec;
  fs::path base = fs::absolute(dest, ec).lexically_normal();
  // Both paths must be absolute and normalised for this comparison; target comes that way from
  // safeJoin.
  fs::path rel = fs::path(target).lexically_relative(base);
  fs::path cur = base;
  auto it = rel.begin();
  auto last = rel.end();
  if (it == last) return false;
  // For dest /d and target /d/a/b/c the loop looks at /d/a and /d/a/b. dest itself is not tested,
  // so the user may keep it behind a link.
  --last;  // the entry itself is handled by its writer
  for (; it != last; ++it) {
    cur /= *it;
    auto st = fs::symlink_status(cur, ec);
    if (ec) return false;  // does not exist yet: nothing below it can be a link
    if (fs::is_symlink(st)) return true;
  }
  return false;
}

// Makes room for a new file or link at target: an existing link is removed
// so that writing never follows it.
void dropLink(const std::string& target) {
  std::error_code ec;
  // symlink_status looks at the link itself, where status would follow it. An ordinary file is
  // left for the writer to truncate.
  if (fs::is_symlink(fs::symlink_status(target, ec))) fs::remove(target, ec);
}

struct ZipCloser {
  // The archive is only read, so it is discarded: unlike zip_close this writes nothing back and
  // cannot fail.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

Status writeZipEntry(zip_t* za, zip_uint64_t index, const std::string& target) {
  if (Status st = makeDirs(fs::path(target).parent_path().string()); !st.ok()) return st;
  std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za, index, 0));
  if (!zf) return err(strf("open entry %s: %s", target.c_str(), zip_strerror(za)));
  dropLink(target);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return err(strf("open %s: %s", target.c_str(), errnoText(errno).c_str()));
  std::vector<char> buf(256 * 1024);
  for (;;) {
    // Reads up to 256 KiB at a time, so memory use does not grow with the entry. Zero marks the
    // end and a negative count an error.
    zip_int64_t n = zip_fread(zf.get(), buf.data(), buf.size());
    if (n < 0) return err(strf("read %s: %s", target.c_str(), zip_file_strerror(zf.get())));
    if (n == 0) break;
    out.write(buf.data(), static_cast<std::streamsize>(n));
    if (!out) return err(strf("write %s: %s", target.c_str(), errnoText(errno).c_str()));
  }
  // Closed by hand because buffered data may only now reach the disk; the destructor would hide a
  // failure such as a full disk.
  out.close();
  if (!out) return err(strf("write %s: %s", target.c_str(), errnoText(errno).c_str()));
  std::error_code ec;
  // Modes stored in the ZIP are not read: each file becomes executable, so programs inside can be
  // started. A failure to set the mode is ignored.
  fs::permissions(target, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
  return {};
}

}  // namespace

// Entries whose name or path is refused are skipped without an error, but a failed write stops the
// run, leaving what was already unpacked in place.
Status extractZip(const std::string& archive, const std::string& dest) {
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> za(zip_open(archive.c_str(), ZIP_RDONLY, &code));
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return err(strf("zip: %s", text.c_str()));
  }
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; i++) {
    const char* raw = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!raw) continue;
    std::string name = raw;
    auto target = safeJoin(dest, name);
    if (!target.ok() || passesThroughLink(dest, *target)) continue;
    // A trailing slash is how ZIP marks a folder. The raw name is tested because target is a
    // cleaned path.
    if (endsWith(name, "/")) {
      (void)makeDirs(*target);
      continue;
    }
    if (Status st = writeZipEntry(za.get(), static_cast<zip_uint64_t>(i), *target); !st.ok()) return st;
  }
  return {};
}

namespace {

struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

Status writeTarFile(struct archive* a, const std::string& target, unsigned perm) {
  if (Status st = makeDirs(fs::path(target).parent_path().string()); !st.ok()) return st;
  dropLink(target);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return err(strf("open %s: %s", target.c_str(), errnoText(errno).c_str()));
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    // Warnings are negative too, but lie above the failure codes, so only results below
    // ARCHIVE_WARN stop the copy.
    int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return err(strf("read %s: %s", target.c_str(), archive_error_string(a)));
    // Sparse entries come with offsets; seek to keep the holes.
    if (static_cast<la_int64_t>(out.tellp()) != offset) out.seekp(offset);
    out.write(static_cast<const char*>(block), static_cast<std::streamsize>(size));
    if (!out) return err(strf("write %s: %s", target.c_str(), errnoText(errno).c_str()));
  }
  out.close();
  if (!out) return err(strf("write %s: %s", target.c_str(), errnoText(errno).c_str()));
  std::error_code ec;
  // Permission bits only: set-id and sticky bits from an archive are dropped.
  fs::permissions(target, static_cast<fs::perms>(perm & 0777), fs::perm_options::replace, ec);
  return {};
}

void makeTarLink(const std::string& dest, const std::string& target, const std::string& linkTo) {
  if (linkTo.empty() || linkTo.find('\0') != std::string::npos) return;
  // A relative destination counts from the link's own folder: /d/bin/java pointing to "../lib/x"
  // means /d/lib/x, which is inside /d.
  fs::path resolved = fs::path(linkTo).is_absolute() ? fs::path(linkTo) : fs::path(target).parent_path() / linkTo;
  // Same rule as safeJoin: the link's destination stays inside dest.
  if (!pathWithin(dest, resolved)) return;
  std::error_code ec;
  (void)makeDirs(fs::path(target).parent_path().string());
  // create_symlink fails when something already has the name, so the old entry goes first. Errors
  // are dropped, which means a link that cannot be made is simply absent.
  fs::remove(target, ec);
  // The link keeps its text as written, so relative links still work if the whole tree is moved.
  fs::create_symlink(linkTo, target, ec);
}

}  // namespace

Status extractTarGz(const std::string& archive, const std::string& dest) {
  std::unique_ptr<struct archive, ArchiveCloser> a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  if (archive_read_open_filename(a.get(), archive.c_str(), 256 * 1024) != ARCHIVE_OK)
    return err(strf("gzip: %s", archive_error_string(a.get())));
  for (;;) {
    struct archive_entry* e = nullptr;
    // Moving to the next header skips unread data of the previous entry, so the loop may use
    // continue at any point.
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return err(strf("tar: %s", archive_error_string(a.get())));
    const char* raw = archive_entry_pathname(e);
    if (!raw) continue;
    auto target = safeJoin(dest, raw);
    // Checked for each entry because an earlier one may have created a link: after a link "a", an
    // entry "a/x" is skipped.
    if (!target.ok() || passesThroughLink(dest, *target)) continue;
    // A hard link entry also reports a regular file type in some readers.
    if (archive_entry_hardlink(e)) continue;
    // Only files, symbolic links and folders are created; devices, pipes and other types are
    // passed over.
    switch (archive_entry_filetype(e)) {
      case AE_IFREG:
        if (Status st = writeTarFile(a.get(), *target, archive_entry_perm(e)); !st.ok()) return st;
        break;
      case AE_IFLNK: {
        const char* to = archive_entry_symlink(e);
        makeTarLink(dest, *target, to ? to : "");
        break;
      }
      case AE_IFDIR: (void)makeDirs(*target); break;
      default: break;
    }
  }
  return {};
}

// Chooses by content, not by file extension: ZIP files begin with "PK", and anything else goes to
// the tar.gz reader, which reports what it cannot read.
Status extractArchive(const std::string& archive, const std::string& dest) {
  std::ifstream in(archive, std::ios::binary);
  if (!in) return err(strf("open %s: %s", archive.c_str(), errnoText(errno).c_str()));
  // Zeroed so that a file shorter than two bytes compares as not ZIP.
  char magic[2] = {0, 0};
  in.read(magic, 2);
  in.close();
  if (magic[0] == 'P' && magic[1] == 'K') return extractZip(archive, dest);
  return extractTarGz(archive, dest);
}
