// Encrypted packs, checked against an independent implementation of the
// format run as a separate program.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "base/digest.h"
#include "fixture.h"
#include "userdata/instances.h"
#include "userdata/pack.h"

namespace {

using namespace udtest;

// The reference implementation of the pack format, run as a separate program.
class Packs : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // A zero exit status means the import worked. FAIL() is fatal, so without the module the test
    // body doesn't run.
    if (std::system("python3 -c 'import cryptography' >/dev/null 2>&1") != 0)
      FAIL() << "the reference needs python3 with cryptography (scripts/bootstrap installs it)";
  }
  std::string script() const { return std::string(TOVRA_SOURCE_DIR) + "/tests/data/userdata/pack_reference.py"; }
  // The arguments pass through a shell, so callers quote paths and passwords themselves. Error
  // output and exit status are dropped; a failed run shows up as output that doesn't parse or as a
  // missing pack file.
  std::string run(const std::string& args) {
    std::string cmd = "python3 '" + script() + "' " + args + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  }
  // A pack made by the reference from name -> content.
  std::string referencePack(const std::map<std::string, std::string>& entries, const std::string& password) {
    std::string args = "make '" + (dir / "ref.pack").string() + "' '" + password + "'";
    int i = 0;
    // Contents are handed over as files because a command line can't carry arbitrary bytes. The
    // files get numbered names, in0, in1 and so on, since entry names such as "../evil2.txt" must
    // reach the archive unchanged but must not be used as paths here.
    for (const auto& [name, content] : entries) {
      fs::path f = dir / ("in" + std::to_string(i++));
      put(f, content);
      args += " '" + name + "=" + f.string() + "'";
    }
    run(args);
    // Empty if the reference wrote nothing, which the tests check before relying on the pack.
    return slurp(dir / "ref.pack");
  }
  void instanceFiles() {
    put(inst() / "mods" / "sodium.jar", std::string(5000, 's'));
    put(inst() / "mods" / "sub" / "b.jar", "b");
    put(inst() / "options.txt", "fov:70");
    put(inst() / "servers.dat", "servers");
    put(inst() / "saves" / "W" / "level.dat", "not packed");
  }
};

TEST_F(Packs, ExportDecryptsWithTheReference) {
  instanceFiles();
  // The outer spaces are part of the password: the reference gets the same string in quotes and
  // could not open the pack if the export had trimmed it.
  auto pack = exportEncryptedPack(*app, " pass word ");
  ASSERT_TRUE(pack.ok()) << pack.msg();
  put(dir / "ours.pack", *pack);
  auto out = parseJson(run("open '" + (dir / "ours.pack").string() + "' ' pass word '"));
  ASSERT_TRUE(out.ok()) << "the reference could not open our pack";
  const Json& h = (*out)["header"];
  EXPECT_EQ(h["magic"], "TOVRA2");
  EXPECT_EQ(h["version"], 1);
  // Salt and nonce are written in hex, two characters per byte, so these lengths mean 16 and 12
  // bytes.
  EXPECT_EQ(h["salt"].get<std::string>().size(), 32u);
  EXPECT_EQ(h["nonce"].get<std::string>().size(), 24u);
  EXPECT_EQ(h["cipherLen"], (*out)["cipherBytes"]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : h.items()) keys.push_back(k);
  // The expected names are in written order, not alphabetical, so this pins the order of the
  // header fields as well.
  EXPECT_EQ(keys, (std::vector<std::string>{"magic", "version", "createdAt", "salt", "nonce", "cipherLen"}));
  Json want{{"mods/sodium.jar", sha256Hex(std::string(5000, 's'))},
            {"mods/sub/b.jar", sha256Hex("b")},
            {"options.txt", sha256Hex("fov:70")},
            {"servers.dat", sha256Hex("servers")}};
  // The whole map is compared, so an extra entry such as saves/W/level.dat would fail the test
  // too.
  EXPECT_EQ((*out)["entries"], want);
  // Trimmed length decides; the key uses the password as sent.
  EXPECT_EQ(exportEncryptedPack(*app, "  ab  ").msg(), "密码至少 4 位");
}

TEST_F(Packs, ReferencePackImportsAndHostileEntriesStayOut) {
  put(inst() / "config" / "keep.cfg", "untouched");
  // Three entries are to be written: mods/a.jar, options.txt and the one with backslashes, which
  // act as separators. "config/" is a folder and adds nothing to the count. The others are left
  // out without failing the import.
  std::string pack = referencePack({{"mods/a.jar", "A"},
                                    {"options.txt", "opts"},
                                    {"config/", ""},
                                    {"mods\\sub\\b.jar", "B"},
                                    {"..\\..\\evil.txt", "evil"},
                                    {"../evil2.txt", "evil"},
                                    {"/abs.txt", "evil"},
                                    {"mods/../../evil3.txt", "evil"},
                                    // Names no Windows folder can hold.
                                    {"mods/COM1.jar", "evil"},
                                    {"mods/NUL.txt", "evil"},
                                    {"mods/trail. ", "evil"},
                                    {"mods/a.jar:stream", "evil"},
                                    {"mods/q?.jar", "evil"}},
                                   "secret");
  ASSERT_FALSE(pack.empty());
  auto r = importEncryptedPack(*app, pack, "secret");
  ASSERT_TRUE(r.ok()) << r.msg();
  EXPECT_EQ((*r)["files"], 3);
  EXPECT_EQ(slurp(inst() / "mods" / "a.jar"), "A");
  EXPECT_EQ(slurp(inst() / "mods" / "sub" / "b.jar"), "B");
  EXPECT_EQ(slurp(inst() / "config" / "keep.cfg"), "untouched");
  // Looks both in the test's own folder and beside the game folder, where climbing entries could
  // land.
  for (const char* f : {"evil.txt", "evil2.txt", "evil3.txt", "abs.txt"}) {
    EXPECT_FALSE(fs::exists(dir / f)) << f;
    EXPECT_FALSE(fs::exists(game().parent_path() / f)) << f;
  }
  EXPECT_FALSE(fs::exists("/abs.txt"));
  // Counting the folder's contents also catches a refused entry that was written under an altered
  // name.
  EXPECT_EQ(std::distance(fs::directory_iterator(inst() / "mods"), {}), 2);  // a.jar, sub
}

TEST_F(Packs, RoundTripIntoAnotherInstance) {
  instanceFiles();
  auto pack = exportEncryptedPack(*app, "secret");
  ASSERT_TRUE(pack.ok());
  ASSERT_TRUE(createInstance(*app, "Target").ok());
  // "Target" became current when it was created, so the import goes there and inst() now points to
  // its folder.
  auto r = importEncryptedPack(*app, *pack, "secret");
  ASSERT_TRUE(r.ok()) << r.msg();
  EXPECT_EQ((*r)["files"], 4);
  EXPECT_EQ(slurp(inst() / "mods" / "sodium.jar"), std::string(5000, 's'));
  EXPECT_EQ(slurp(inst() / "options.txt"), "fov:70");
  EXPECT_FALSE(fs::exists(inst() / "saves"));
}

TEST_F(Packs, DamagedPacksAreRefused) {
  std::string good = referencePack({{"mods/a.jar", "A"}}, "secret");
  ASSERT_FALSE(good.empty());
  // A pack starts with the header length as four big-endian bytes, followed by the JSON header and
  // the sealed data. The casts to uint8_t keep bytes above 0x7F from being sign-extended.
  uint32_t n = (uint8_t(good[0]) << 24) | (uint8_t(good[1]) << 16) | (uint8_t(good[2]) << 8) | uint8_t(good[3]);
  Json header = *parseJson(good.substr(4, n));
  std::string sealed = good.substr(4 + n);
  // Rebuilds a pack around a changed header with a matching length, so the change itself is what
  // gets refused. A header of 300 bytes, for example, gets the prefix 0, 0, 1, 44.
  auto withHeader = [&](const std::string& h) {
    std::string out;
    for (int s = 24; s >= 0; s -= 8) out.push_back(char((h.size() >> s) & 0xFF));
    return out + h + sealed;
  };
  Json shortNonce = header;
  shortNonce["nonce"] = header["nonce"].get<std::string>().substr(0, 10);
  Json badHex = header;
  badHex["salt"] = "zz";
  Json otherMagic = header;
  otherMagic["magic"] = "TOVRA1";
  std::string flipped = good;
  flipped.back() ^= 0x01;
  put(dir / "notzip", "plain bytes");
  // Has the reference seal a file that isn't a zip. Decryption then succeeds and the import fails
  // only when unpacking, which notZip checks below.
  run("raw '" + (dir / "raw.pack").string() + "' secret '" + (dir / "notzip").string() + "'");
  // A plain zip has no length prefix, so its first four bytes are read as one: 0x504B0304, far
  // more than the 104 bytes present.
  std::string zipFile = "PK\x03\x04" + std::string(100, '\0');

  // Wrong passwords, altered data and unusable salts or nonces share one message. Packs that fail
  // earlier get their own: "abc" is shorter than the length prefix, and the six-byte case claims a
  // header of 4096 bytes with only two following. That string needs an explicit length because it
  // begins with a zero byte.
  struct {
    const char* what;
    std::string data, password, msg;
  } cases[] = {
      {"wrong password", good, "Secret", "密码错误或文件损坏"},
      {"flipped last byte", flipped, "secret", "密码错误或文件损坏"},
      {"short nonce", withHeader(shortNonce.dump()), "secret", "密码错误或文件损坏"},
      {"salt not hex", withHeader(badHex.dump()), "secret", "密码错误或文件损坏"},
      {"cut tag", good.substr(0, 4 + n + 10), "secret", "密码错误或文件损坏"},
      {"header length beyond the file", std::string("\x00\x00\x10\x00{}", 6), "secret", "文件已损坏"},
      {"plain zip", zipFile, "secret", "文件已损坏"},
      {"three bytes", "abc", "secret", "文件格式不正确"},
      {"wrong magic", withHeader(otherMagic.dump()), "secret", "不是本启动器的加密整合包"},
      {"header is an array", withHeader("[1,2]"), "secret", "头部解析失败：头部不是 JSON 对象"},
  };
  for (const auto& c : cases) {
    auto r = importEncryptedPack(*app, c.data, c.password);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.msg(), c.msg) << c.what;
  }
  auto notJson = importEncryptedPack(*app, withHeader("{not json"), "secret");
  EXPECT_EQ(notJson.msg().rfind("头部解析失败：", 0), 0u) << notJson.msg();
  auto notZip = importEncryptedPack(*app, slurp(dir / "raw.pack"), "secret");
  EXPECT_EQ(notZip.msg().rfind("解压失败：", 0), 0u) << notZip.msg();
  // After all the refusals the instance must still be without a mods folder.
  EXPECT_FALSE(fs::exists(inst() / "mods"));
}

// A pack of several cipher pieces, streamed both ways: the reference opens
// ours and ours opens the reference's; a byte changed in the middle of the
// ciphertext or in the tag is refused with nothing written into the instance
// and nothing left in the data folder.
TEST_F(Packs, LargePacksStreamAndTamperingLeavesNothing) {
  // A fixed seed gives the same bytes on every run.
  std::mt19937_64 rng(7);
  std::string big((size_t(5) << 19) + 777, '\0');  // 2.5 MiB, does not compress
  for (auto& c : big) c = static_cast<char>(rng());
  put(inst() / "mods" / "big.jar", big);
  put(inst() / "options.txt", "fov:70");
  fs::path ours = dir / "out" / "ours.pack";
  fs::create_directories(ours.parent_path());
  ASSERT_TRUE(exportEncryptedPackTo(*app, "secret", ours.string()).ok());
  auto out = parseJson(run("open '" + ours.string() + "' secret"));
  ASSERT_TRUE(out.ok()) << "the reference could not open our pack";
  EXPECT_EQ((*out)["entries"]["mods/big.jar"], sha256Hex(big));
  // Only the pack itself may be in the folder, which is why it was given one of its own.
  EXPECT_EQ(std::distance(fs::directory_iterator(ours.parent_path()), {}), 1) << "files left beside the pack";
  // Refused before anything is written: the pack's path stays free.
  EXPECT_EQ(exportEncryptedPackTo(*app, "ab", (dir / "out" / "short.pack").string()).msg(), "密码至少 4 位");
  EXPECT_FALSE(fs::exists(dir / "out" / "short.pack"));

  std::string ref = referencePack({{"mods/big.jar", big}, {"options.txt", "ref"}}, "secret");
  // The pack must be larger than the random file, which confirms that it was not compressed and
  // that the middle byte changed below lies in its ciphertext.
  ASSERT_GT(ref.size(), big.size());
  // The first instance already has mods and options.txt. A new, empty one makes their absence
  // after a refused import meaningful.
  ASSERT_TRUE(createInstance(*app, "Target").ok());
  std::string middle = ref, tag = ref;
  middle[ref.size() / 2] ^= 0x20;
  // The tag ends the pack, so the third byte from the end belongs to it.
  tag[ref.size() - 3] ^= 0x01;
  for (const auto& [what, data] : {std::pair{"middle", middle}, std::pair{"tag", tag}}) {
    put(dir / "bad.pack", data);
    auto r = importEncryptedPackFile(*app, (dir / "bad.pack").string(), "secret");
    EXPECT_EQ(r.msg(), "密码错误或文件损坏") << what;
    EXPECT_FALSE(fs::exists(inst() / "mods")) << what;
    EXPECT_FALSE(fs::exists(inst() / "options.txt")) << what;
  }
  put(dir / "ref.pack", ref);
  auto r = importEncryptedPackFile(*app, (dir / "ref.pack").string(), "secret");
  ASSERT_TRUE(r.ok()) << r.msg();
  EXPECT_EQ((*r)["files"], 2);
  // Compared inside EXPECT_TRUE so that a failure doesn't print megabytes of binary data.
  EXPECT_TRUE(slurp(inst() / "mods" / "big.jar") == big);
  EXPECT_EQ(slurp(inst() / "options.txt"), "ref");
  // The plain archive lived aside only while it was unpacked.
  std::vector<std::string> left;
  // Runs after both refused imports and the successful one, so it covers the cleanup on either
  // path.
  for (const auto& e : fs::directory_iterator(app->DataDir))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) left.push_back(e.path().string());
  // The message is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
