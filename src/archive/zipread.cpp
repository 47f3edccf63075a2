/*
 * Reads single ZIP entries through libzip. openMemory and openFile produce a read-only handle that
 * Impl owns, and the other methods query that handle by entry index, which callers get from count
 * or find. read inflates an entry in 64 KiB steps and gives up once the caller's limit would be
 * passed.
 */
#include "archive/zipread.h"

#include <zip.h>

#include <algorithm>

#include "base/strings.h"

struct ZipReader::Impl {
  zip_t* za = nullptr;
  ~Impl() {
    // Discard closes the handle without trying to write anything back to the archive.
    if (za) zip_discard(za);
  }
};

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipReader::~ZipReader() = default;
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;

namespace {

std::string zipErrorText(zip_error_t* ze) {
  // The text is copied before zip_error_fini, which may free the storage behind it.
  std::string text = zip_error_strerror(ze);
  zip_error_fini(ze);
  return text;
}

}  // namespace

Result<ZipReader> ZipReader::openMemory(std::string_view bytes) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
  if (!src) return err(zipErrorText(&ze));
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &ze);
  if (!za) {
    // A failed open leaves the source with the caller; after a successful one the archive owns it
    // and it must not be freed here.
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

bool ZipReader::isDir(size_t i) const {
  if (endsWith(name(i), "/")) return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(impl_->za, i, 0, &opsys, &attr) != 0) return false;
  // Unix tools keep the file mode in the upper 16 bits, so 040755 << 16 is a folder whatever its
  // name.
  if (opsys == ZIP_OPSYS_UNIX) return ((attr >> 16) & 0170000) == 0040000;  // the POSIX folder type
  return (attr & 0x10) != 0;                                                // the MS-DOS folder bit
}

uint64_t ZipReader::declaredSize(size_t i) const {
  zip_stat_t st;
  zip_stat_init(&st);
  // 0 stands for an unknown size as well as an empty entry.
  if (zip_stat_index(impl_->za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
  return st.size;
}

std::optional<size_t> ZipReader::find(const std::string& entry) const {
  zip_int64_t i = zip_name_locate(impl_->za, entry.c_str(), ZIP_FL_ENC_GUESS);
  if (i < 0) return std::nullopt;
  return static_cast<size_t>(i);
}

Result<std::string> ZipReader::read(size_t i, uint64_t limit) const {
  zip_file_t* zf = zip_fopen_index(impl_->za, i, 0);
  if (!zf) return err(zip_strerror(impl_->za));
  std::string out;
  // The declared size only sizes the first allocation; the limit decides.
  uint64_t declared = declaredSize(i);
  // At most 16 MiB is reserved up front: a declared 4 GiB under a 1 GiB limit still starts with 16
  // MiB.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(declared, std::min<uint64_t>(limit, 16 << 20))));
  char buf[64 * 1024];
  for (;;) {
    zip_int64_t n = zip_fread(zf, buf, sizeof buf);
    if (n < 0) {
      std::string text = zip_file_strerror(zf);
      zip_fclose(zf);
      return err(text);
    }
    if (n == 0) break;
    // Checked before appending, so out never exceeds limit; an entry of exactly limit bytes
    // passes.
    if (out.size() + static_cast<uint64_t>(n) > limit) {
      zip_fclose(zf);
      return err(std::string(kZipEntryTooLarge));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  zip_fclose(zf);
  return out;
}
