/*
 * Copies native libraries out of jars with libzip into one flat folder. extractNatives walks the
 * entries of each jar, wanted picks them by name, and copyEntry streams each chosen one to disk.
 * Only a failure to create the target folder is returned as an error.
 */
#include "launch/natives.h"

#include <zip.h>

#include <cstdio>
#include <memory>

#include "base/files.h"
#include "base/strings.h"

namespace {

// Closes the archive without writing anything back, which suits jars that are only read.
struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Only the end of the name counts, so "libfoo.so" is taken and "libfoo.so.1" is not.
bool wanted(const std::string& name) {
  if (startsWith(name, "META-INF") || endsWith(name, "/")) return false;
  return endsWith(name, ".dll") || endsWith(name, ".so") || endsWith(name, ".dylib");
}

void copyEntry(zip_t* z, zip_uint64_t index, const std::string& target) {
  std::unique_ptr<zip_file_t, ZipFileClose> in(zip_fopen_index(z, index, 0));
  if (!in) return;
  // Opened after the entry, because "wb" empties an existing file: an entry that cannot be opened
  // leaves an earlier copy intact.
  std::unique_ptr<FILE, FileClose> out(std::fopen(target.c_str(), "wb"));
  if (!out) return;
  char buf[64 * 1024];
  zip_int64_t n;
  // zip_fread gives 0 at the end and -1 on error, so n must be signed.
  while ((n = zip_fread(in.get(), buf, sizeof buf)) > 0)
    if (std::fwrite(buf, 1, static_cast<size_t>(n), out.get()) != static_cast<size_t>(n)) return;
}

}  // namespace

Status extractNatives(const std::vector<std::string>& jars, const std::string& dest) {
  if (Status st = makeDirs(dest); !st.ok()) return st;
  for (const std::string& jar : jars) {
    int errorCode = 0;
    std::unique_ptr<zip_t, ZipClose> z(zip_open(jar.c_str(), ZIP_RDONLY, &errorCode));
    if (!z) continue;
    zip_int64_t count = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < count; i++) {
      const char* raw = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
      if (!raw) continue;
      std::string name = raw;
      if (!wanted(name)) continue;
      // Folders inside the jar are flattened; the base name alone decides
      // the target, so no entry can reach outside dest.
      size_t slash = name.find_last_of("/\\");
      std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
      if (!isPlainName(base)) continue;
      copyEntry(z.get(), static_cast<zip_uint64_t>(i), joinPath(dest, base));
    }
  }
  return {};
}
