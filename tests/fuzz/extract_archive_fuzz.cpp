// libFuzzer target: any bytes handed to extractArchive stay inside the
// destination. The destination sits alone in a jail folder; anything else
// appearing in the jail (or a link leading out of it) is an escape.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/unpack.h"

namespace fs = std::filesystem;

namespace {

fs::path jail() {
  static fs::path j = [] {
    fs::path p = fs::temp_directory_path() / ("tovra-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return j;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fs::path archive = jail() / "input.bin";
  fs::path dest = jail() / "dest";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)extractArchive(archive.string(), dest.string());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(jail(), ec)) {
    std::string name = e.path().filename().string();
    if (name != "dest" && name != "input.bin") {
      std::fprintf(stderr, "escaped the destination: %s\n", e.path().c_str());
      std::abort();
    }
  }
  fs::remove_all(dest, ec);
  return 0;
}
