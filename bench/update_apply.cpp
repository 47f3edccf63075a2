// Applying a 50 MB update package (five 10 MB files) from fakeworld against
// curl + sha256sum + mv of the same files, in the same run. Target: within
// 1.3x.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fakeworld/adoptium.h"
#include "fakeworld/update.h"
#include "update/apply.h"
#include "update/check.h"

namespace fs = std::filesystem;

namespace {

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  fakeworld::World world;
  if (!world.start()) return 1;
  fakeworld::UpdateServer server(world);
  std::mt19937_64 rng(7);
  std::vector<fakeworld::UpdateEntry> entries;
  for (int i = 0; i < 5; i++) {
    std::string bytes(10u << 20, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    entries.push_back({"add", "data/part" + std::to_string(i) + ".bin", std::move(bytes), ""});
  }
  server.publish("3.7.0", entries);
  FileEnt pkg{world.baseURL() + server.packagePath(), static_cast<int64_t>(server.package().size()),
              fakeworld::sha256Hex(server.package())};

  fs::path root = fs::temp_directory_path() / "tovra-bench-update";
  double ours = 1e18, base = 1e18;
  for (int run = 0; run < 3; run++) {
    fs::remove_all(root);
    fs::create_directories(root / "ours");
    fs::create_directories(root / "base/data");
    fs::create_directories(root / "tmp");

    auto t0 = std::chrono::steady_clock::now();
    auto r = applyPackage(ApplyTarget{(root / "ours").string(), ""}, Announcement{pkg, "3.7.0"});
    ours = std::min(ours, msSince(t0));
    if (!r) {
      std::printf("apply failed: %s\n", r.msg().c_str());
      return 1;
    }

    // The same work by hand: fetch the package and each file, hash, move.
    std::string script =
        "set -e; cd " + (root / "tmp").string() + "; curl -sf -o pkg " + pkg.URL + " && sha256sum pkg >/dev/null";
    for (const auto& e : entries) {
      std::string name = fs::path(e.path).filename().string();
      script += " && curl -sf -o " + name + " " + world.baseURL() + "/defupdate/files/3.7.0/" + e.path +
                " && sha256sum " + name + " >/dev/null && mv " + name + " ../base/data/" + name;
    }
    t0 = std::chrono::steady_clock::now();
    if (std::system(("bash -c '" + script + "'").c_str()) != 0) {
      std::printf("baseline failed\n");
      return 1;
    }
    base = std::min(base, msSince(t0));
  }
  std::printf("apply 50 MB package: %.1f ms; curl + sha256sum + mv: %.1f ms; ratio %.2fx (target <= 1.3x)\n", ours,
              base, ours / base);
  fs::remove_all(root);
  world.stop();
}
