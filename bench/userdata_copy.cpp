// World backup, snapshot create/restore and pack export/import on a generated
// world of realistic shape (about 2,000 region-like files), side by side with
// the usual tools in the same run:
//   backup            against zip -r -q -6
//   snapshot create   against cp -a (saves included)
//   snapshot restore  against cp -a over the instance
//   pack export       against zip -r -q -6 + an OpenSSL AES-256-GCM loop
//   pack import       against the OpenSSL loop + unzip -q -o
// Each operation runs in a child process so its peak RSS can be read; the
// packs are made for two instance sizes and print how far the peak RSS rose
// over the process's own RSS before the operation, next to the pack's size.
// TOVRA_BENCH_WORLD_MB sets the world's size (default 512);
// TOVRA_BENCH_PARTS picks parts (comma-separated: backup, snapshot, pack).
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "base/files.h"
#include "userdata/pack.h"
#include "userdata/saves.h"
#include "userdata/snapshots.h"

namespace {

struct Run {
  double seconds = 1e30;
  long maxRssKB = 0;
  long growthKB = 0;  // peak RSS above the process's own RSS before the operation
};

extern "C" char** environ;

long statusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string text;
  while (std::getline(in, text))
    if (text.rfind(field, 0) == 0) return std::strtol(text.c_str() + std::strlen(field), nullptr, 10);
  return 0;
}

// Runs fn in a child process: wall time, the child's peak RSS, and how far
// that peak rose above the child's RSS when fn began (the peak is reset
// there, so pages inherited from the parent do not count).
Run measure(const std::function<int()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = statusKB("VmRSS:");
    int rc = fn();
    long growth = statusKB("VmHWM:") - before;
    (void)!write(fds[1], &growth, sizeof growth);
    _exit(rc);
  }
  close(fds[1]);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.maxRssKB = ru.ru_maxrss;
  if (read(fds[0], &r.growthKB, sizeof r.growthKB) != sizeof r.growthKB) r.growthKB = 0;
  close(fds[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "  (a run failed: status %d)\n", status);
  return r;
}

int shell(const std::string& cmd) {
  pid_t pid = 0;
  const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return 1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

Run best(int times, const std::function<void()>& before, const std::function<int()>& fn) {
  Run out;
  for (int i = 0; i < times; i++) {
    if (before) before();
    Run r = measure(fn);
    if (r.seconds < out.seconds) out.seconds = r.seconds;
    out.maxRssKB = std::max(out.maxRssKB, r.maxRssKB);
    out.growthKB = std::max(out.growthKB, r.growthKB);
  }
  return out;
}

// The baseline and ours taken in turns, so a change in the machine's load
// falls on both; each round's ratio is printed, then the best of each.
std::pair<Run, Run> sideBySide(const char* what, int rounds, const std::function<void()>& before,
                               const std::function<int()>& base, const std::function<int()>& ours) {
  Run b, o;
  std::vector<double> ratios;
  for (int i = 0; i < rounds; i++) {
    Run rb = best(1, before, base), ro = best(1, before, ours);
    ratios.push_back(ro.seconds / rb.seconds);
    std::printf("  %s round %d: ours %.2f s, baseline %.2f s, ratio %.2fx\n", what, i + 1, ro.seconds, rb.seconds,
                ratios.back());
    if (rb.seconds < b.seconds) b = rb;
    if (ro.seconds < o.seconds) o = ro;
  }
  // On a shared machine the load drifts between rounds: the ratio within a
  // round is the fairer figure, the best times are shown below it.
  std::sort(ratios.begin(), ratios.end());
  std::printf("  %s median ratio of the rounds %.2fx\n", what, ratios[ratios.size() / 2]);
  return {b, o};
}

// Region-like content: a location table, then sectors of incompressible chunk
// data (the game stores chunks zlib-compressed) padded with zeros to 4 KiB.
void writeRegion(const fs::path& p, size_t bytes, std::mt19937_64& rng) {
  std::string data(bytes, '\0');
  for (size_t i = 0; i < std::min<size_t>(bytes, 4096); i += 4) data[i] = static_cast<char>(rng() & 0x3F);
  size_t pos = 8192;
  while (pos < bytes) {
    size_t chunk = std::min<size_t>(bytes - pos, 1500 + rng() % 9000);
    for (size_t i = 0; i + 8 <= chunk; i += 8) {
      uint64_t v = rng();
      std::memcpy(&data[pos + i], &v, 8);
    }
    pos += (chunk + 4095) / 4096 * 4096;
  }
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Small NBT-like files that compress well (player data, level.dat, stats).
void writeSmall(const fs::path& p, size_t bytes, std::mt19937_64& rng) {
  static const char kWords[] = "minecraft:stone Pos Motion Rotation Inventory id Count tag ";
  std::string data;
  while (data.size() < bytes) data += kWords[rng() % (sizeof kWords - 1)];
  std::ofstream(p, std::ios::binary) << data;
}

size_t generateWorld(const fs::path& world, size_t totalBytes) {
  std::mt19937_64 rng(8);
  const char* dims[] = {"region", "entities", "poi", "DIM-1/region", "DIM1/region"};
  const int kRegions = 2000;
  size_t avg = totalBytes / kRegions, written = 0;
  for (int i = 0; i < kRegions; i++) {
    fs::path dir = world / dims[i % 5];
    fs::create_directories(dir);
    // Sizes spread the way real regions are: many small, some large.
    size_t size = std::max<size_t>(8192, static_cast<size_t>(avg * (0.1 + 1.8 * (rng() % 1000) / 1000.0)));
    writeRegion(dir / ("r." + std::to_string(i / 40 - 25) + "." + std::to_string(i % 40 - 20) + ".mca"), size, rng);
    written += size;
  }
  writeSmall(world / "level.dat", 6000, rng);
  for (int i = 0; i < 40; i++) {
    fs::create_directories(world / "playerdata");
    fs::create_directories(world / "stats");
    writeSmall(world / "playerdata" / ("p" + std::to_string(i) + ".dat"), 20000, rng);
    writeSmall(world / "stats" / ("p" + std::to_string(i) + ".json"), 3000, rng);
  }
  return written;
}

void generateMods(const fs::path& inst, size_t totalBytes) {
  std::mt19937_64 rng(9);
  fs::create_directories(inst / "mods");
  fs::create_directories(inst / "config");
  for (int i = 0; i < 150; i++)
    writeRegion(inst / "mods" / ("mod" + std::to_string(i) + ".jar"), totalBytes / 150, rng);
  for (int i = 0; i < 80; i++) writeSmall(inst / "config" / ("mod" + std::to_string(i) + ".toml"), 4000, rng);
  writeSmall(inst / "options.txt", 5000, rng);
}

// The baseline's encryption: the archive through EVP AES-256-GCM in 1 MiB
// pieces, file to file.
int evpLoop(const std::string& in, const std::string& out, bool decrypt) {
  unsigned char key[32] = {1}, iv[12] = {2}, tag[16] = {0};
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (decrypt)
    EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key, iv);
  else
    EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key, iv);
  std::FILE* fi = std::fopen(in.c_str(), "rb");
  std::FILE* fo = std::fopen(out.c_str(), "wb");
  if (!fi || !fo) return 1;
  std::vector<unsigned char> buf(1 << 20), obuf((1 << 20) + 32);
  size_t n;
  int len = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), fi)) > 0) {
    if (decrypt)
      EVP_DecryptUpdate(c, obuf.data(), &len, buf.data(), static_cast<int>(n));
    else
      EVP_EncryptUpdate(c, obuf.data(), &len, buf.data(), static_cast<int>(n));
    std::fwrite(obuf.data(), 1, static_cast<size_t>(len), fo);
  }
  if (!decrypt) {
    EVP_EncryptFinal_ex(c, obuf.data(), &len);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag);
    std::fwrite(tag, 1, 16, fo);
  }
  std::fclose(fi);
  std::fclose(fo);
  EVP_CIPHER_CTX_free(c);
  return 0;
}

void line(const char* what, const Run& ours, const Run& base, const char* target) {
  std::printf("%-18s ours %7.2f s  baseline %7.2f s  ratio %.2fx (target %s)  peak RSS ours %ld MB, baseline %ld MB\n",
              what, ours.seconds, base.seconds, ours.seconds / base.seconds, target, ours.maxRssKB / 1024,
              base.maxRssKB / 1024);
  std::fflush(stdout);
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Pack export and import of an instance whose mods hold mb MiB: time
// against zip + the EVP loop (and the loop + unzip), and peak RSS growth
// against the archive's size.
void packPart(const fs::path& root, size_t mb, int rounds) {
  fs::path game = root / ("pack" + std::to_string(mb)), out = root / "pack-out";
  generateMods(game, mb << 20);
  App app((root / ("pack-data" + std::to_string(mb))).string());
  fs::create_directories(app.DataDir);
  Settings s;
  s.GameDir = game.string();
  app.settings.init(app.settingsFile(), s);
  auto clearOut = [&] {
    fs::remove_all(out);
    fs::create_directories(out);
  };
  std::string label = "pack export " + std::to_string(mb) + "M";
  auto [exBase, exOurs] = sideBySide(
      label.c_str(), rounds, clearOut,
      [&] {
        if (shell("cd " + q(game) + " && zip -r -q -6 " + q(out / "p.zip") + " mods config options.txt") != 0) return 1;
        return evpLoop((out / "p.zip").string(), (out / "p.enc").string(), false);
      },
      [&] { return exportEncryptedPackTo(app, "benchmark", (out / "o.pack").string()).ok() ? 0 : 1; });
  line(label.c_str(), exOurs, exBase, "within 1.3x");

  fs::path pack = root / "pack.bin";
  if (!exportEncryptedPackTo(app, "benchmark", pack.string()).ok()) return;
  if (shell("cd " + q(game) + " && zip -r -q -6 " + q(root / "p.zip") + " mods config options.txt") != 0) return;
  evpLoop((root / "p.zip").string(), (root / "p.enc").string(), false);
  fs::path target = root / "target";
  auto clearTarget = [&] {
    fs::remove_all(target);
    fs::create_directories(target);
  };
  app.settings.update([&](Settings& st) { st.GameDir = target.string(); });
  label = "pack import " + std::to_string(mb) + "M";
  auto [imBase, imOurs] = sideBySide(
      label.c_str(), rounds, clearTarget,
      [&] {
        if (evpLoop((root / "p.enc").string(), (root / "p.dec").string(), true) != 0) return 1;
        // The loop's output is the archive's bytes again; unzip reads the
        // same bytes from the archive file.
        return shell("unzip -q -o " + q(root / "p.zip") + " -d " + q(target));
      },
      [&] { return importEncryptedPackFile(app, pack.string(), "benchmark").ok() ? 0 : 1; });
  line(label.c_str(), imOurs, imBase, "within 1.3x");
  std::printf("%s: pack %.0f MB; peak RSS growth over the process's own RSS before: export %ld MB, import %ld MB\n",
              label.c_str(), fs::file_size(pack) / 1048576.0, exOurs.growthKB / 1024, imOurs.growthKB / 1024);
  std::fflush(stdout);
  fs::remove_all(game);
  fs::remove_all(target);
  fs::remove_all(out);
}

bool wanted(const char* part) {
  const char* v = std::getenv("TOVRA_BENCH_PARTS");
  return !v || std::string(",").append(v).append(",").find(std::string(",") + part + ",") != std::string::npos;
}

}  // namespace

int main() {
  size_t mb = 512;
  if (const char* v = std::getenv("TOVRA_BENCH_WORLD_MB")) mb = std::strtoul(v, nullptr, 10);
  fs::path root = fs::temp_directory_path() / ("tovra-bench-userdata-" + std::to_string(getpid()));
  fs::path game = root / "game", out = root / "out";
  fs::create_directories(out);
  fs::path world = game / "saves" / "World";
  size_t bytes = generateWorld(world, mb << 20);
  generateMods(game, 64u << 20);
  std::printf("world: 2000 region files, %.0f MB; instance mods 64 MB; %u cores\n", bytes / 1048576.0,
              std::thread::hardware_concurrency());

  App app((root / "data").string());
  fs::create_directories(app.DataDir);
  Settings s;
  s.GameDir = game.string();
  app.settings.init(app.settingsFile(), s);

  const int kRuns = 3;
  auto clearOut = [&] {
    fs::remove_all(out);
    fs::create_directories(out);
  };

  if (wanted("backup")) {
    // Backup: the same world into one archive.
    Run zipBase =
        best(kRuns, clearOut, [&] { return shell("cd " + q(world) + " && zip -r -q -6 " + q(out / "b.zip") + " ."); });
    Run zipOurs = best(kRuns, clearOut, [&] { return zipDir(world.string(), (out / "o.zip").string()).ok() ? 0 : 1; });
    line("save backup", zipOurs, zipBase, "1.0x or better");
  }

  if (wanted("snapshot")) {
    // Snapshot create (with the world) and restore over the instance.
    auto clearSnaps = [&] {
      clearOut();
      fs::remove_all(game / "snapshots");
    };
    auto [cpCreate, snapCreate] = sideBySide(
        "snapshot create", kRuns, clearSnaps,
        [&] {
          return shell("mkdir -p " + q(out / "s") + " && cp -a " + q(game / "mods") + " " + q(game / "config") + " " +
                       q(game / "options.txt") + " " + q(game / "saves") + " " + q(out / "s"));
        },
        [&] { return createSnapshot(app, "bench", true).ok() ? 0 : 1; });
    line("snapshot create", snapCreate, cpCreate, "within 1.3x");
    auto snap = createSnapshot(app, "restore", true);
    if (!snap.ok()) return 1;
    fs::path snapDir = game / "snapshots" / snap->ID;
    auto [cpRestore, snapRestore] = sideBySide(
        "snapshot restore", kRuns, nullptr,
        [&] {
          return shell("cp -a " + q(snapDir / "mods") + " " + q(snapDir / "config") + " " + q(snapDir / "options.txt") +
                       " " + q(snapDir / "saves") + " " + q(game));
        },
        [&] { return restoreSnapshot(app, snap->ID).ok() ? 0 : 1; });
    line("snapshot restore", snapRestore, cpRestore, "within 1.3x");
    fs::remove_all(game / "snapshots");
  }
  fs::remove_all(game);

  if (wanted("pack")) {
    for (size_t packMB : {64, 256}) packPart(root, packMB, kRuns);
  }

  fs::remove_all(root);
  return 0;
}
