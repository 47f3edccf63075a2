// fileSHA1 against sha1sum on the same 200 MB file in the same run; the
// digests of 3,500 asset-sized strings side by side against one by one.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/digest.h"
#include "net/http.h"
#include "net/sha1_lanes.h"

namespace fs = std::filesystem;

int main() {
  fs::path file = fs::temp_directory_path() / ("tovra-bench-sha1-" + std::to_string(::getpid()));
  {
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 rng(7);
    std::string block(1 << 20, '\0');
    for (int mb = 0; mb < 200; mb++) {
      for (size_t i = 0; i + 8 <= block.size(); i += 8) {
        uint64_t v = rng();
        std::memcpy(block.data() + i, &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  auto time = [](auto&& fn) {
    double best = 1e9;
    for (int i = 0; i < 3; i++) {
      auto t0 = std::chrono::steady_clock::now();
      fn();
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
  };
  std::string cmd = "sha1sum '" + file.string() + "' > /dev/null";
  std::string ours;
  double tool = time([&] {
    if (std::system(cmd.c_str()) != 0) std::printf("sha1sum failed\n");
  });
  double mine = time([&] { ours = fileSHA1(file.string()).value(); });
  std::printf("sha1: fileSHA1 %.3f s (%.0f MB/s), sha1sum %.3f s (%.0f MB/s): speed ratio %.2fx (target >= 0.90)\n",
              mine, 200 / mine, tool, 200 / tool, tool / mine);
  fs::remove(file);

  std::vector<std::string> assets(3500);
  std::mt19937 rng(11);
  for (auto& a : assets) {
    a.resize(60000 + rng() % 60000);
    for (auto& c : a) c = static_cast<char>(rng());
  }
  std::vector<std::string_view> views(assets.begin(), assets.end());
  std::vector<std::string> many, single(assets.size());
  double alone = time([&] {
    for (size_t i = 0; i < assets.size(); i++) single[i] = sha1Hex(assets[i]);
  });
  double lanes = time([&] {
    many.clear();
    for (size_t i = 0; i < views.size(); i += 16) {
      std::vector<std::string_view> batch(views.begin() + i, views.begin() + std::min(i + 16, views.size()));
      auto got = sha1HexMany(batch);
      many.insert(many.end(), got.begin(), got.end());
    }
  });
  std::printf(
      "sha1 of 3,500 strings of 60-120 KB in batches of 16: %.3f s, one by one %.3f s: speed ratio %.2fx "
      "(vector lanes %s, digests %s)\n",
      lanes, alone, alone / lanes, sha1LanesAvailable() ? "on" : "off", many == single ? "equal" : "DIFFER");
  return 0;
}
