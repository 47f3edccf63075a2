// Hostile archives at every route that unpacks an upload (modpacks, sealed
// instance packs): bombs, headers that lie about sizes, zip64, deep trees,
// cut archives and climbing names. Each is answered, the launcher stays up
// with its memory flat, and nothing lands outside the instance.
#include <cstring>
#include <fstream>

#include "base/strings.h"
#include "fakeworld/game.h"
#include "mods_world.h"

namespace {

using namespace modstest;

// Peak resident memory of a process, from /proc.
int64_t peakRssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  return -1;
}

std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  return fakeworld::Game::makeJar(entries, fakeworld::Game::ZipMethod::Deflate);
}

// Both headers of the entry named name claim size bytes.
std::string lyingAbout(std::string zip, const std::string& name, uint32_t size) {
  for (size_t pos = 0; (pos = zip.find(name, pos)) != std::string::npos; pos++) {
    if (pos >= 46 && zip.compare(pos - 46, 4, "PK\1\2") == 0) std::memcpy(&zip[pos - 46 + 24], &size, 4);
    if (pos >= 30 && zip.compare(pos - 30, 4, "PK\3\4") == 0) std::memcpy(&zip[pos - 30 + 22], &size, 4);
  }
  return zip;
}

struct Hostile {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;  // below the pack's root
  bool lie = false;                                          // the first entry claims 100 bytes
  bool cut = false;                                          // only the first half of the archive
};

std::vector<Hostile> hostileArchives() {
  std::vector<Hostile> out;
  // 192 MB of zeros deflate to about 190 KB.
  out.push_back({"bomb", {{"config/bomb.bin", std::string(192 << 20, '\0')}}});
  out.push_back({"lying", {{"config/lie.bin", std::string(64 << 20, '\0')}}, true});
  std::string deep;
  for (int i = 0; i < 300; i++) deep += "d/";
  out.push_back({"deep", {{"config/" + deep + "x.txt", "deep"}}});
  // Past 65535 entries the archive needs zip64 records.
  Hostile many{"zip64", {}};
  for (int i = 0; i < 70000; i++) many.entries.emplace_back(strf("config/m/%d", i), "");
  out.push_back(std::move(many));
  out.push_back({"cut", {{"config/a.txt", std::string(100000, 'a')}}, false, true});
  out.push_back({"climbing", {{"../../escape.txt", "no"}, {"config/../../../escape2.txt", "no"}}});
  return out;
}

std::string build(const Hostile& h, const std::string& prefix, std::vector<std::pair<std::string, std::string>> extra) {
  std::vector<std::pair<std::string, std::string>> entries = std::move(extra);
  for (const auto& [n, d] : h.entries) entries.emplace_back(prefix + n, d);
  std::string zip = zipOf(entries);
  if (h.lie) zip = lyingAbout(zip, prefix + h.entries[0].first, 100);
  if (h.cut) zip.resize(zip.size() / 2);
  return zip;
}

class HostileArchives : public ModsWorld {
 protected:
  // The instance pack sealed by the reference implementation of the format.
  std::string sealed(const std::string& zip) {
    fs::path plain = launcher->base() / "plain.zip", out = launcher->base() / "sealed.pack";
    std::ofstream(plain, std::ios::binary) << zip;
    std::string cmd = "python3 '" + std::string(TOVRA_SOURCE_DIR) + "/tests/data/userdata/pack_reference.py' raw '" +
                      out.string() + "' secret '" + plain.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "the reference needs python3 with cryptography (scripts/bootstrap)";
    EXPECT_TRUE(fs::exists(out));
    fs::remove(plain);
    auto bytes = readFile(out.string());
    return bytes.ok() ? *bytes : "";
  }
  void expectNothingOutside() {
    for (const auto& e : fs::directory_iterator(launcher->base())) {
      std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "刷TOVRA" || name == "game" || name.rfind("launcher-std", 0) == 0 || name == "sealed.pack")
          << name;
    }
  }
};

TEST_F(HostileArchives, EveryImportRouteAnswersAndStaysWithinItsBounds) {
  const int64_t before = peakRssKb(launcher->pid());
  ASSERT_GT(before, 0);
  const std::string index = R"({"formatVersion": 1, "files": [], "dependencies": {"minecraft": "1.20.1"}})";
  for (const Hostile& h : hostileArchives()) {
    SCOPED_TRACE(h.name);
    std::string mrpack = build(h, "overrides/", {{"modrinth.index.json", index}});
    auto [st, body] = upload("/api/modpack/import", "file", h.name + ".mrpack", mrpack);
    ASSERT_EQ(st, 200) << body.dump();
    Json end = waitTaskEnd();
    if (h.lie) {
      EXPECT_EQ(end["status"], "failed");
      EXPECT_EQ(end["error"], "整合包解压失败：overrides/config/lie.bin 解压后超过其声明的大小，压缩包已损坏");
    }
    if (h.cut) {
      EXPECT_EQ(end["status"], "failed");
    }

    auto c = launcher->client();
    httplib::MultipartFormDataItems items{{"file", sealed(build(h, "", {})), "p.pack", "application/octet-stream"},
                                          {"password", "secret", "", ""}};
    auto r = c.Post("/api/pack/import", items);
    ASSERT_TRUE(r) << "no answer";
    Json reply = Json::parse(r->body, nullptr, false);
    if (h.lie) {
      EXPECT_EQ(reply["msg"], "解压失败：config/lie.bin 解压后超过其声明的大小，压缩包已损坏") << r->body;
    }
    EXPECT_EQ(launcher->get("/api/ping").first, 200);
  }
  // Nothing of the lies was kept, nothing climbed out; inflated bytes went to
  // disk as they came, not into memory.
  EXPECT_FALSE(fs::exists(game / "config" / "lie.bin"));
  std::string deep = "config/";
  for (int i = 0; i < 300; i++) deep += "d/";
  auto deepFile = readFile((game / (deep + "x.txt")).string());
  EXPECT_EQ(deepFile.ok() ? *deepFile : "", "deep");
  expectNothingOutside();
  EXPECT_FALSE(fs::exists(game.parent_path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(game.parent_path().parent_path() / "escape2.txt"));
#if !defined(__SANITIZE_ADDRESS__)
  // (The address sanitizer keeps freed blocks in quarantine: its peak says nothing.)
  const int64_t after = peakRssKb(launcher->pid());
  EXPECT_LT(after - before, 96 * 1024) << "peak RSS grew from " << before << " kB to " << after << " kB";
#endif
}

}  // namespace
