/*
 * Reads ZIP archives through libzip, addressing entries by index. Everything that inflates data
 * goes through stream(), which enforces the declared size and the caller's limit block by block;
 * read() collects the blocks in memory, and extract() writes them to a temporary file that is
 * renamed into place once complete. The reader owns the open archive, and a moved-from reader has
 * none, so it must not be used again.
 */
#include "archive/zipread.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/files.h"
#include "base/strings.h"

// zip_discard closes the archive without writing anything back.
struct ZipReader::Impl {
  zip_t* za = nullptr;
  ~Impl() {
    if (za) zip_discard(za);
  }
};

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Destroying or moving a unique_ptr to Impl needs its full definition, so these are defaulted
// below it.
ZipReader::~ZipReader() = default;
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;

namespace {

std::string zipErrorText(zip_error_t* ze) {
  // The text belongs to the error object, so it is copied before zip_error_fini releases it. The
  // object is finished afterwards and must not be used again.
  std::string text = zip_error_strerror(ze);
  zip_error_fini(ze);
  return text;
}

}  // namespace

Result<ZipReader> ZipReader::openMemory(std::string_view bytes) {
  zip_error_t ze;
  zip_error_init(&ze);
  // The 0 tells libzip not to free the buffer, and it makes no copy either: bytes must stay alive
  // and unchanged as long as the reader.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
  if (!src) return err(zipErrorText(&ze));
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &ze);
  if (!za) {
    // A successful open takes over the source; after a failed one it is still ours to free.
    zip_source_free(src);
    return err(zipErrorText(&ze));
  }
  zip_error_fini(&ze);
  auto impl = std::make_unique<Impl>();
  impl->za = za;
  return ZipReader(std::move(impl));
}

Result<ZipReader> ZipReader::openFile(const std::string& path) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    return err(zipErrorText(&ze));
  }
  auto impl = std::make_unique<Impl>();
  impl->za = za;
  return ZipReader(std::move(impl));
}

size_t ZipReader::count() const {
  zip_int64_t n = zip_get_num_entries(impl_->za, 0);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

std::string ZipReader::name(size_t i) const {
  const char* raw = zip_get_name(impl_->za, i, ZIP_FL_ENC_GUESS);
  return raw ? raw : "";
}

// A trailing slash settles it; otherwise the attributes do, read by the system that wrote them.
// Unix keeps the mode in the upper 16 bits: 0x41ED0000 gives 040755, whose type bits are 040000, a
// folder.
bool ZipReader::isDir(size_t i) const {
  if (endsWith(name(i), "/")) return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(impl_->za, i, 0, &opsys, &attr) != 0) return false;
  if (opsys == ZIP_OPSYS_UNIX) return ((attr >> 16) & 0170000) == 0040000;  // the POSIX folder type
  return (attr & 0x10) != 0;                                                // the MS-DOS folder bit
}

// An unknown size and an empty entry both give 0, so callers cannot take 0 as proof of emptiness.
uint64_t ZipReader::declaredSize(size_t i) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
  return st.size;
}

std::optional<size_t> ZipReader::find(const std::string& entry) const {
  zip_int64_t i = zip_name_locate(impl_->za, entry.c_str(), ZIP_FL_ENC_GUESS);
  if (i < 0) return std::nullopt;
  return static_cast<size_t>(i);
}

// Passes the entry to sink in blocks. Both size checks come before sink, so it never gets the
// block that crosses a bound, though it may already hold earlier ones; callers must discard those
// on failure. An entry of exactly limit bytes passes.
Status ZipReader::stream(size_t i, uint64_t limit, const std::function<bool(const char*, size_t)>& sink) const {
  zip_stat_t st;
  zip_stat_init(&st);
  const bool sized = zip_stat_index(impl_->za, i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE);
  zip_file_t* zf = zip_fopen_index(impl_->za, i, 0);
  if (!zf) return err(zip_strerror(impl_->za));
  // A small entry gets a small buffer: archives hold thousands of them.
  const uint64_t want = sized ? st.size + 1 : uint64_t(256) << 10;
  std::vector<char> buf(static_cast<size_t>(std::clamp<uint64_t>(want, 4 << 10, 256 << 10)));
  uint64_t got = 0;
  for (;;) {
    zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
    if (n < 0) {
      std::string text = zip_file_strerror(zf);
      zip_fclose(zf);
      return err(text);
    }
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
    if (sized && got > st.size) {
      zip_fclose(zf);
      return err(std::string(kZipEntryLies));
    }
    if (got > limit) {
      zip_fclose(zf);
      return err(std::string(kZipEntryTooLarge));
    }
    if (!sink(buf.data(), static_cast<size_t>(n))) {
      zip_fclose(zf);
      return err("entry not taken");
    }
  }
  zip_fclose(zf);
  return {};
}

// A header claiming 4 GiB reserves at most 16 MiB; the string then grows with the data that really
// arrives.
Result<std::string> ZipReader::read(size_t i, uint64_t limit) const {
  std::string out;
  // The declared size only sizes the first allocation; the limit decides.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(declaredSize(i), std::min<uint64_t>(limit, 16 << 20))));
  Status st = stream(i, limit, [&](const char* p, size_t n) {
    out.append(p, n);
    return true;
  });
  if (!st.ok()) return st.error();
  return out;
}

Status ZipReader::extract(size_t i, const std::string& path, uint64_t limit) const {
  if (Status st = makeDirs(fs::path(path).parent_path().string()); !st.ok()) return st;
  TempFile aside(asideName(path));
  std::FILE* f = std::fopen(aside.path().c_str(), "wb");
  if (!f) return err(strf("open %s: %s", aside.path().c_str(), errnoText(errno).c_str()));
  // Keeps the real cause of a failed write, since stream() would report just that the entry was
  // not taken.
  std::string writeError;
  Status st = stream(i, limit, [&](const char* p, size_t n) {
    if (std::fwrite(p, 1, n, f) == n) return true;
    writeError = strf("write %s: %s", path.c_str(), errnoText(errno).c_str());
    return false;
  });
  // Closed before any result is looked at, so no return below leaks the handle. The close also
  // flushes, and its failure must stop the rename.
  bool closed = std::fclose(f) == 0;
  if (!writeError.empty()) return err(writeError);
  if (!st.ok()) return st;
  if (!closed) return err(strf("write %s: %s", path.c_str(), errnoText(errno).c_str()));
  // The rename replaces whatever is at path, a link included, never following it.
  std::error_code ec;
  fs::rename(aside.path(), path, ec);
  if (ec) return err(strf("rename %s: %s", path.c_str(), ec.message().c_str()));
  aside.release();
  return {};
}
