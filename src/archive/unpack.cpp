// ZIP and tar.gz unpacking that never writes outside its destination.
#include "archive/unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "archive/zipread.h"
#include "base/files.h"
#include "base/strings.h"

namespace {

// Whether some folder between dest and target (exclusive) is a symbolic link:
// writing through it could land anywhere, whatever the names say.
bool passesThroughLink(const std::string& dest, const std::string& target) {
  // Walks down from dest one folder at a time: for dest /d and target /d/a/b/c.txt it looks at
  // /d/a and /d/a/b. symlink_status reports on the link itself, where status would follow it and
  // hide it.
  std::error_code ec;
  fs::path base = fs::absolute(dest, ec).lexically_normal();
  fs::path rel = fs::path(target).lexically_relative(base);
  fs::path cur = base;
  auto it = rel.begin();
  auto last = rel.end();
  if (it == last) return false;
  --last;  // the entry itself is handled by its writer
  for (; it != last; ++it) {
    cur /= *it;
    auto st = fs::symlink_status(cur, ec);
    if (ec) return false;  // does not exist yet: nothing below it can be a link
    if (fs::is_symlink(st)) return true;
  }
  return false;
}

// Below 1 MiB the exact byte count is shown; above, the shift rounds down, so 1572864 bytes read
// as 1 MB.
std::string sizeText(uint64_t n) {
  if (n < (uint64_t(1) << 20)) return std::to_string(n) + " 字节";
  return std::to_string(n >> 20) + " MB";
}

}  // namespace

// With the default limits and 7.5 GiB used, the next entry may write 0.5 GiB rather than 1 GiB.
// The comparison before the subtraction keeps the unsigned result from wrapping.
uint64_t UnpackBudget::room() const {
  uint64_t left = used_ < limits_.totalBytes ? limits_.totalBytes - used_ : 0;
  return std::min(limits_.entryBytes, left);
}

Error UnpackBudget::refuse(const std::string& name) {
  exceeded_ = true;
  // Room below the entry limit means the total was the tighter bound, so that is the limit to
  // name.
  if (room() < limits_.entryBytes) return err("解压后总大小超过上限（" + sizeText(limits_.totalBytes) + "）");
  return err(name + " 解压后超过单个文件上限（" + sizeText(limits_.entryBytes) + "）");
}

// ZipReader reports its two size errors by fixed message texts, so they must arrive here unchanged
// to be recognised. Both set exceeded_, while other failures leave it alone. The budget is charged
// after success, with the size found on disk.
Status UnpackBudget::extract(const ZipReader& zip, size_t i, const std::string& path) {
  Status st = zip.extract(i, path, room());
  if (!st.ok() && st.msg() == kZipEntryTooLarge) return refuse(zip.name(i));
  if (!st.ok() && st.msg() == kZipEntryLies) {
    exceeded_ = true;
    return err(zip.name(i) + " 解压后超过其声明的大小，压缩包已损坏");
  }
  if (st.ok()) {
    std::error_code ec;
    spend(fs::file_size(path, ec));
  }
  return st;
}

// Works from the headers alone, where an entry without a usable size counts as 0. Checking the
// count and each size first keeps the sum small: at the default limits at most 65536 times 1 GiB,
// or 2^46 bytes, far from overflowing.
Status checkArchiveFits(const ZipReader& zip, const std::string& dest, const UnpackLimits& limits) {
  size_t n = zip.count();
  if (n > limits.entries) return err(strf("压缩包条目过多：%zu 个（上限 %zu 个）", n, limits.entries));
  uint64_t declared = 0;
  for (size_t i = 0; i < n; i++) {
    uint64_t size = zip.declaredSize(i);
    if (size > limits.entryBytes)
      return err(zip.name(i) + " 解压后超过单个文件上限（" + sizeText(limits.entryBytes) + "）");
    declared += size;
  }
  if (declared > limits.totalBytes) return err("解压后总大小超过上限（" + sizeText(limits.totalBytes) + "）");
  return checkFreeSpace(dest, declared);
}

Status extractZip(const std::string& archive, const std::string& dest, const UnpackLimits& limits) {
  auto zip = ZipReader::openFile(archive);
  if (!zip.ok()) return err("zip: " + zip.msg());
  UnpackBudget budget(limits);
  for (size_t i = 0; i < zip->count(); i++) {
    std::string name = zip->name(i);
    if (name.empty()) continue;
    auto target = joinInside(dest, name, {.foldClimbs = true});
    // A name that cannot be placed inside dest is skipped and the rest still unpacks, whereas a
    // failed extraction below ends the whole run.
    if (!target.ok() || passesThroughLink(dest, *target)) continue;
    if (endsWith(name, "/")) {
      (void)makeDirs(*target);
      continue;
    }
    if (Status st = budget.extract(*zip, i, *target); !st.ok()) return st;
    std::error_code ec;
    // Modes stored in the archive are not consulted: each file gets 0755, and a failure to set it
    // is ignored.
    fs::permissions(*target, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
  }
  return {};
}

namespace {

// Lets unique_ptr free the reader on every early return of extractTarGz; archive_read_free also
// closes it.
struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// Writes the current entry aside and renames it over target once whole.
Status writeTarFile(struct archive* a, const std::string& name, const std::string& target, unsigned perm,
                    UnpackBudget& budget) {
  if (Status st = makeDirs(fs::path(target).parent_path().string()); !st.ok()) return st;
  TempFile aside(asideName(target));
  std::ofstream out(aside.path(), std::ios::binary | std::ios::trunc);
  if (!out) return err(strf("open %s: %s", aside.path().c_str(), errnoText(errno).c_str()));
  // Fixed once for the entry, since spend() runs only after the rename.
  const uint64_t room = budget.room();
  uint64_t end = 0;
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    // Warnings rank above this threshold and let the read go on; worse results end it with target
    // still untouched.
    if (r < ARCHIVE_WARN) return err(strf("read %s: %s", target.c_str(), archive_error_string(a)));
    // Holes count: a sparse entry may not claim room it was not given.
    end = std::max(end, static_cast<uint64_t>(std::max<la_int64_t>(offset, 0)) + size);
    // Tested before the write, so no block past the room reaches the disk. A 10-byte block at
    // offset 1000000 makes end 1000010, and that is what gets charged.
    if (end > room) return budget.refuse(name);
    // Sparse entries come with offsets; seek to keep the holes.
    if (static_cast<la_int64_t>(out.tellp()) != offset) out.seekp(offset);
    out.write(static_cast<const char*>(block), static_cast<std::streamsize>(size));
    if (!out) return err(strf("write %s: %s", target.c_str(), errnoText(errno).c_str()));
  }
  // Closing flushes the stream's buffer, so a full disk may show up only here; it must come before
  // the rename.
  out.close();
  if (!out) return err(strf("write %s: %s", target.c_str(), errnoText(errno).c_str()));
  std::error_code ec;
  // Permission bits only: set-id and sticky bits from an archive are dropped.
  fs::permissions(aside.path(), static_cast<fs::perms>(perm & 0777), fs::perm_options::replace, ec);
  // The rename replaces a link at target rather than writing through it.
  fs::rename(aside.path(), target, ec);
  if (ec) return err(strf("rename %s: %s", target.c_str(), ec.message().c_str()));
  aside.release();
  budget.spend(end);
  return {};
}

void makeTarLink(const std::string& dest, const std::string& target, const std::string& linkTo) {
  if (linkTo.empty() || linkTo.find('\0') != std::string::npos) return;
  // A relative link counts from the folder holding it: ../lib/x in a link at /d/bin/y resolves to
  // /d/bin/../lib/x. The result serves the containment check; the link itself is created with its
  // original text.
  fs::path resolved = fs::path(linkTo).is_absolute() ? fs::path(linkTo) : fs::path(target).parent_path() / linkTo;
  // The containment rule of every name: the link's destination stays inside dest.
  if (!pathWithin(dest, resolved)) return;
  std::error_code ec;
  (void)makeDirs(fs::path(target).parent_path().string());
  // create_symlink fails on an existing name, so the old one goes first. Errors are dropped: a
  // link that cannot be made does not stop the unpacking.
  fs::remove(target, ec);
  fs::create_symlink(linkTo, target, ec);
}

}  // namespace

Status extractTarGz(const std::string& archive, const std::string& dest, const UnpackLimits& limits) {
  UnpackBudget budget(limits);
  std::unique_ptr<struct archive, ArchiveCloser> a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  if (archive_read_open_filename(a.get(), archive.c_str(), 256 * 1024) != ARCHIVE_OK)
    return err(strf("gzip: %s", archive_error_string(a.get())));
  for (;;) {
    struct archive_entry* e = nullptr;
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return err(strf("tar: %s", archive_error_string(a.get())));
    const char* raw = archive_entry_pathname(e);
    if (!raw) continue;
    auto target = joinInside(dest, raw, {.foldClimbs = true});
    // Checked for each entry, as a link entry earlier in the same archive may have just put a link
    // on this path.
    if (!target.ok() || passesThroughLink(dest, *target)) continue;
    // A hard link entry also reports a regular file type in some readers.
    if (archive_entry_hardlink(e)) continue;
    switch (archive_entry_filetype(e)) {
      case AE_IFREG:
        if (Status st = writeTarFile(a.get(), raw, *target, archive_entry_perm(e), budget); !st.ok()) return st;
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

Status extractArchive(const std::string& archive, const std::string& dest, const UnpackLimits& limits) {
  std::ifstream in(archive, std::ios::binary);
  if (!in) return err(strf("open %s: %s", archive.c_str(), errnoText(errno).c_str()));
  // A file shorter than two bytes leaves zeros here, takes the tar path and gets its error there.
  char magic[2] = {0, 0};
  in.read(magic, 2);
  in.close();
  if (magic[0] == 'P' && magic[1] == 'K') return extractZip(archive, dest, limits);
  return extractTarGz(archive, dest, limits);
}
