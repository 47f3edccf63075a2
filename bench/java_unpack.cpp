// Unpacking a ~50 MB runtime .tar.gz with extractArchive against `tar xzf`
// on the same file, in the same run. Target: within 1.5x.
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/unpack.h"

namespace fs = std::filesystem;

namespace {

// A runtime-shaped archive: a few large module files and many small ones,
// text-like content that compresses about as well as class data.
void writeRuntime(const fs::path& path, size_t targetBytes) {
  // libarchive needs the filter and format chosen before the file is opened.
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, path.c_str());
  // A fixed seed makes the file sizes and contents the same on every run, so figures from
  // different runs can be compared.
  std::mt19937_64 rng(21);
  static const char kAlpha[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP0123456789/._;()";
  size_t written = 0;
  for (int i = 0; written < targetBytes; i++) {
    // Files 0, 50, 100 and so on are 4 MiB; the others are between 1,024 and 66,559 bytes. The
    // loop counts uncompressed bytes and checks before each file, so the total can pass the target
    // by less than one file.
    size_t n = i % 50 == 0 ? (4u << 20) : 1024 + rng() % (64 << 10);
    std::string data(n, ' ');
    // The - 1 leaves out the string's terminating zero.
    for (auto& c : data) c = kAlpha[rng() % (sizeof kAlpha - 1)];
    std::string name = "jdk-21.0.1+12-jre/lib/part" + std::to_string(i / 100) + "/f" + std::to_string(i);
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The tar header holds the size, so it must be set before the header is written and must equal
    // the bytes that follow.
    archive_entry_set_size(e, static_cast<la_int64_t>(n));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), n);
    archive_entry_free(e);
    written += n;
  }
  // Closing writes the end of the archive and flushes gzip, so the file is complete before its
  // size is read.
  archive_write_close(a);
  archive_write_free(a);
}

template <class F>
double seconds(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("tovra-bench-unpack-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path archive = dir / "runtime.tar.gz";
  // The target is uncompressed. Random picks from 58 characters carry about 5.9 bits per byte, so
  // 66 MiB shrinks to roughly 48 MiB.
  writeRuntime(archive, 66u << 20);
  double mb = static_cast<double>(fs::file_size(archive)) / (1 << 20);

  std::vector<double> ours, tar;
  for (int round = 0; round < 3; round++) {
    fs::path a = dir / "ours", b = dir / "tar";
    // Both targets are cleared outside the timed calls, so no round overwrites old files. Only
    // tar's is created again, because -C needs an existing directory.
    fs::remove_all(a);
    fs::remove_all(b);
    fs::create_directories(b);
    ours.push_back(seconds([&] {
      // A failure aborts the run, as the time of a partial unpack would look like a good result.
      if (!extractArchive(archive.string(), a.string()).ok()) std::abort();
    }));
    std::string cmd = "tar xzf '" + archive.string() + "' -C '" + b.string() + "'";
    tar.push_back(seconds([&] {
      if (std::system(cmd.c_str()) != 0) std::abort();
    }));
  }
  double o = median(ours), t = median(tar);
  std::printf("archive %.1f MB: extractArchive %.3f s, tar xzf %.3f s, ratio %.2fx (target <= 1.5x)\n", mb, o, t,
              o / t);
  fs::remove_all(dir);
  return 0;
}
