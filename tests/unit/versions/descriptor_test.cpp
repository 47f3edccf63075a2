// Decoding descriptors: strict JSON types, lenient shapes, real documents.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "versions/descriptor.h"

namespace {

std::string fixturesDir() { return std::string(TOVRA_SOURCE_DIR) + "/tests/data/mojang"; }

// Each case pairs one wrongly typed value with the dotted, indexed path that the error must
// contain. The cases "12" for size and 17.5 for majorVersion show that text isn't converted to a
// number and that a fraction isn't rounded.
TEST(DecodeDescriptor, WrongJsonTypesFailNamingTheField) {
  struct Case {
    const char* json;
    const char* field;
  } cases[] = {
      {R"({"id": 5})", "id"},
      {R"({"libraries": {"name": "x"}})", "libraries"},
      {R"({"libraries": [true]})", "libraries[0]"},
      {R"({"libraries": [{"downloads": {"artifact": {"size": "12"}}}]})", "libraries[0].downloads.artifact.size"},
      {R"({"libraries": [{"natives": {"windows": 1}}]})", "libraries[0].natives.windows"},
      {R"({"libraries": [{"rules": [{"action": "allow", "os": "windows"}]}]})", "libraries[0].rules[0].os"},
      {R"({"assetIndex": true})", "assetIndex"},
      {R"({"assetIndex": {"virtual": "yes"}})", "assetIndex.virtual"},
      {R"({"javaVersion": {"majorVersion": 17.5}})", "javaVersion.majorVersion"},
      {R"({"arguments": {"game": [3]}})", "arguments.game[0]"},
      {R"({"arguments": {"jvm": [{"value": {"a": 1}}]}})", "arguments.jvm[0].value"},
      {R"({"downloads": {"client": []}})", "downloads.client"},
  };
  for (const auto& c : cases) {
    auto d = parseVersionDetail(c.json);
    ASSERT_FALSE(d.ok()) << c.json;
    EXPECT_NE(d.msg().find(c.field), std::string::npos) << d.msg();
  }
  // Neither text has a field to name: the first is cut-off JSON, the second is valid JSON whose
  // top level is an array instead of an object.
  EXPECT_FALSE(parseVersionDetail("{").ok());
  EXPECT_FALSE(parseVersionDetail("[]").ok());
}

TEST(DecodeDescriptor, NullsUnknownKeysAndOldLoaderShapesAreAccepted) {
  auto d = parseVersionDetail(R"({
    "id": "forge", "mainClass": null, "minimumLauncherVersion": 18, "time": "x",
    "libraries": [{"name": "net.minecraftforge:forge:1", "serverreq": true, "clientreq": true,
                   "checksums": ["ab"], "url": "http://repo/"}],
    "arguments": {"game": ["--a", {"rules": [], "value": "--b"}, {"value": ["--c", "d"]}]}
  })");
  ASSERT_TRUE(d.ok()) << d.msg();
  EXPECT_EQ(d->Libraries.at(0).URL, "http://repo/");
  // The three entries cover a bare string, an object with a string value and an object with an
  // array value. Both object forms decode to a vector, so "--b" becomes a list of one.
  ASSERT_EQ(d->Arguments.Game.size(), 3u);
  EXPECT_TRUE(d->Arguments.Game[0].Plain);
  EXPECT_EQ(d->Arguments.Game[1].Value, std::vector<std::string>{"--b"});
  EXPECT_EQ(d->Arguments.Game[2].Value, (std::vector<std::string>{"--c", "d"}));
  // The form a value came in is the form it is written back in.
  Json out = versionDetailToJson(*d);
  EXPECT_TRUE(out["arguments"]["game"][1]["value"].is_string());
  EXPECT_TRUE(out["arguments"]["game"][2]["value"].is_array());
}

TEST(DecodeDescriptor, AMinimalDescriptorIsWrittenWithEveryFieldAtItsZeroValue) {
  auto d = parseVersionDetail(R"({"id": "x"})");
  ASSERT_TRUE(d.ok());
  Json out = versionDetailToJson(*d);
  EXPECT_EQ(out["id"], "x");
  // Json's operator[] adds a missing key as null, and null doesn't equal "", so a field that was
  // left out fails here just like one with text in it.
  for (const char* key : {"type", "mainClass", "inheritsFrom", "assets", "minecraftArguments", "releaseTime"})
    EXPECT_EQ(out[key], "") << key;
  EXPECT_EQ(out["complianceLevel"], 0);
  EXPECT_TRUE(out["libraries"].is_null() || out["libraries"].empty());
  // contains() leaves out as it is, whereas out["logging"] would insert a null key and change the
  // value that is decoded and compared below.
  EXPECT_FALSE(out.contains("logging"));  // written only when the descriptor has one
  // And it reads back as the same record.
  auto again = decodeVersionDetail(out);
  ASSERT_TRUE(again.ok()) << again.msg();
  EXPECT_EQ(versionDetailToJson(*again), out);
}

TEST(DecodeDescriptor, RealDescriptorsRoundTripWithLogging) {
  for (const char* v : {"1.5.2", "1.6.4", "1.7.10", "1.8.9", "1.12.2", "1.13.2", "1.20.1", "1.21.4"}) {
    auto text = readFile(fixturesDir() + "/versions/" + v + ".json");
    ASSERT_TRUE(text.ok()) << v;
    auto d = parseVersionDetail(*text);
    ASSERT_TRUE(d.ok()) << v << ": " << d.msg();
    EXPECT_EQ(d->ID, v);
    EXPECT_FALSE(d->Libraries.empty());
    // The comparison is between two encodings, not with the file's text: the first is decoded
    // again and must encode to the same Json. A key that the decoder drops from the file can't
    // fail this, but a field lost or altered on the second pass does.
    Json once = versionDetailToJson(*d);
    auto again = decodeVersionDetail(once);
    ASSERT_TRUE(again.ok()) << v << ": " << again.msg();
    EXPECT_EQ(versionDetailToJson(*again), once) << v;
    // The first two versions are exempt, and the other six must have a client logging entry.
    // Wrapping v in std::string makes != compare the text, not the pointers.
    if (std::string(v) != "1.5.2" && std::string(v) != "1.6.4") {
      EXPECT_TRUE(clientLogging(*d).present()) << v;
    }
  }
}

TEST(DecodeDescriptor, OldNativesResolvePerProfile) {
  auto d = parseVersionDetail(*readFile(fixturesDir() + "/versions/1.7.10.json"));
  ASSERT_TRUE(d.ok());
  std::vector<std::string> windows, onLinux;
  int nativesOnlyCount = 0;
  for (const auto& lib : d->Libraries) {
    if (nativesOnly(lib)) nativesOnlyCount++;
    // Both conditions are needed: the library's rules must admit the profile, and the library must
    // have a classifier for it. Libraries without natives give an empty string and stay out of the
    // list.
    if (rulesAllow(lib.Rules, windowsProfile()) && !nativesClassifier(lib, windowsProfile()).empty())
      windows.push_back(nativesClassifier(lib, windowsProfile()));
    if (rulesAllow(lib.Rules, linuxProfile()) && !nativesClassifier(lib, linuxProfile()).empty())
      onLinux.push_back(nativesClassifier(lib, linuxProfile()));
  }
  EXPECT_GT(nativesOnlyCount, 0);
  EXPECT_NE(std::find(windows.begin(), windows.end(), "natives-windows-64"), windows.end());
  // The ${arch} placeholder must be replaced by the profile's word size, as in
  // "natives-windows-64". A single classifier that still holds it fails the test.
  for (const auto& c : windows) EXPECT_EQ(c.find("${arch}"), std::string::npos);
  EXPECT_NE(std::find(onLinux.begin(), onLinux.end(), "natives-linux"), onLinux.end());
}

TEST(DecodeManifest, EntriesAndTypeErrors) {
  auto m = parseManifest(R"({"latest": {"release": "1.20.1", "snapshot": "23w31a"},
     "versions": [{"id": "1.20.1", "type": "release", "url": "u", "time": "t", "releaseTime": "r",
                   "sha1": "s", "complianceLevel": 1}]})");
  ASSERT_TRUE(m.ok()) << m.msg();
  EXPECT_EQ(m->LatestSnapshot, "23w31a");
  ASSERT_NE(findVersion(*m, "1.20.1"), nullptr);
  EXPECT_EQ(findVersion(*m, "1.20.1")->URL, "u");
  EXPECT_EQ(findVersion(*m, "nope"), nullptr);
  // One entry with a wrongly typed id fails the whole manifest; it isn't skipped.
  EXPECT_FALSE(parseManifest(R"({"versions": [{"id": 1}]})").ok());
  auto real = parseManifest(*readFile(fixturesDir() + "/version_manifest_v2.json"));
  ASSERT_TRUE(real.ok()) << real.msg();
  EXPECT_GT(real->Versions.size(), 600u);
  EXPECT_EQ(real->LatestRelease, "1.20.1");
}

}  // namespace

namespace {

// The id alone doesn't settle the answer: one NeoForge descriptor has "forge" in its id, and
// neoforge-21.1.180 belongs to 1.21.1, which its id doesn't spell out. The plain game row expects
// an empty loader.
TEST(GameOfDescriptor, TheGameVersionAndTheLoaderOfRealDescriptors) {
  struct Case {
    std::string file, id, mc, loader;
  } cases[] = {
      {"mojang/versions/1.20.1.json", "1.20.1", "1.20.1", ""},
      {"fabric/fabric-loader-0.14.21-1.20.1.json", "fabric-loader-0.14.21-1.20.1", "1.20.1", "fabric"},
      {"forge/forge-1.12.2-14.23.5.2859.version.json", "1.12.2-forge-14.23.5.2859", "1.12.2", "forge"},
      {"forge/forge-1.20.1-47.2.0.version.json", "1.20.1-forge-47.2.0", "1.20.1", "forge"},
      // NeoForge for 1.20.1 still carries Forge's libraries.
      {"forge/neoforge-1.20.1-47.1.106.version.json", "1.20.1-forge-47.1.106", "1.20.1", "neoforge"},
      {"forge/neoforge-21.1.180.version.json", "neoforge-21.1.180", "1.21.1", "neoforge"},
  };
  for (const auto& c : cases) {
    auto d = parseVersionDetail(readFile(std::string(TOVRA_SOURCE_DIR) + "/tests/data/" + c.file).value());
    ASSERT_TRUE(d.ok()) << c.file << ": " << d.msg();
    // The table's id only fills in a descriptor that has none; an id found in the file is kept and
    // isn't compared with the table.
    if (d->ID.empty()) d->ID = c.id;
    GameOf g = gameOf(*d);
    EXPECT_EQ(g.mc, c.mc) << c.file;
    EXPECT_EQ(g.loader, c.loader) << c.file;
  }
  // A loader install known only by its name, and Quilt by its loader library.
  VersionDetail named;
  // This record has no libraries, so "quilt" has to come from the id.
  named.ID = "1.21-quilt-0.27.1";
  named.InheritsFrom = "1.21";
  EXPECT_EQ(gameOf(named).loader, "quilt");
  VersionDetail quilt;
  quilt.ID = "custom";
  quilt.InheritsFrom = "1.21";
  // The net.fabricmc library stands before the Quilt one, so settling on fabric at the first match
  // would give the wrong loader. The id "custom" offers no hint.
  for (const char* name : {"net.fabricmc:intermediary:1.21", "org.quiltmc:quilt-loader:0.27.1"}) {
    Library lib;
    lib.Name = name;
    quilt.Libraries.push_back(lib);
  }
  EXPECT_EQ(gameOf(quilt).loader, "quilt");
}

}  // namespace
