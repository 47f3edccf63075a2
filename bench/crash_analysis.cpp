// Crash analysis: every sample report and log (target: each under 5 ms), and
// a 200 MB log (target: under 150 ms and under 32 MB of extra memory), each
// printed against a plain read of the same file in the same run.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diag/crash.h"

namespace fs = std::filesystem;

namespace {

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The baseline: read the whole file in 1 MiB reads, as cat would.
size_t plainRead(const std::string& path) {
  std::vector<char> buf(1 << 20);
  size_t total = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;) total += n;
  std::fclose(f);
  return total;
}

template <class Fn>
double bestOf(int runs, Fn&& fn) {
  double best = 1e18;
  for (int i = 0; i < runs; i++) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, msSince(t0));
  }
  return best;
}

long peakRssKB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main() {
  std::string data = std::string(TOVRA_SOURCE_DIR) + "/tests/data/crash";
  std::vector<std::string> files;
  for (const char* sub : {"/reports", "/logs"})
    for (auto& e : fs::directory_iterator(data + sub)) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  double worst = 0;
  std::printf("%-62s %9s %9s %9s\n", "sample", "analyse", "read", "ratio");
  for (const auto& f : files) {
    double analyse = bestOf(20, [&] {
      (void)parseCrash(f);
      (void)logFatalLines(f);
    });
    double read = bestOf(20, [&] { (void)plainRead(f); });
    worst = std::max(worst, analyse);
    std::printf("%-62s %7.3fms %7.3fms %8.1fx\n", fs::path(f).filename().c_str(), analyse, read, analyse / read);
  }
  std::printf("slowest sample: %.3f ms (target < 5 ms)\n\n", worst);

  // A 200 MB log made of the 1 MB sample with errors, written in pieces.
  fs::path big = fs::temp_directory_path() / "tovra-bench-200mb.log";
  {
    std::ifstream in(data + "/logs/latest-optifine-1.20-with-errors.log", std::ios::binary);
    std::string sample((std::istreambuf_iterator<char>(in)), {});
    std::ofstream out(big, std::ios::binary);
    for (size_t written = 0; written < (200u << 20); written += sample.size()) out << sample;
  }
  double read = bestOf(3, [&] { (void)plainRead(big.string()); });
  long before = peakRssKB();
  double analyse = bestOf(3, [&] {
    (void)parseCrash(big.string());
    (void)logFatalLines(big.string());
  });
  long extraKB = peakRssKB() - before;
  std::printf("200 MB log: analyse %.1f ms, plain read %.1f ms (%.2fx); target < 150 ms\n", analyse, read,
              analyse / read);
  std::printf("200 MB log: extra peak memory %.1f MB; target < 32 MB\n", extraKB / 1024.0);
  fs::remove(big);
}
