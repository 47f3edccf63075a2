// libFuzzer target: the crash-report and game-log readers take any bytes
// (cut reports, invalid UTF-8, endless lines, NULs) without crashing, and
// what they return stays within the bounds the page relies on.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "diag/crash.h"

namespace {

const std::string& scratchFile() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/crash-fuzz-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    return std::string(tmpl);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = scratchFile();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  if (auto r = parseCrash(path)) {
    (void)crashReportJson(*r).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (logFatalLines(path).size() > 12) __builtin_trap();
  return 0;
}
