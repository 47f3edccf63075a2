// The generated game servers are consistent: every address a descriptor or
// index gives is served with the SHA-1 and size it states, under the
// official paths and the mirror's.
#include <zip.h>

#include "base/digest.h"
#include "fakeworld/game.h"
#include "net/sources.h"
#include "net_fixture.h"

namespace {

// Four releases and one snapshot make the five versions the manifest test counts.
fakeworld::GameOptions fiveVersions() {
  fakeworld::GameOptions o;
  o.releases = 4;
  o.snapshots = 1;
  return o;
}

class GameContentTest : public NetTest {
 protected:
  // The base SetUp goes first, because the game is built on the fixture's world.
  void SetUp() override {
    NetTest::SetUp();
    game = std::make_unique<fakeworld::Game>(world, fiveVersions());
  }
  // A failed fetch is recorded but does not stop the test; the caller goes on with whatever j
  // holds.
  Json get(const std::string& u) {
    Json j;
    auto st = httpGetJSON(u, j);
    EXPECT_TRUE(st.ok()) << u << ": " << (st.ok() ? "" : st.msg());
    return j;
  }
  std::unique_ptr<fakeworld::Game> game;
};

// Works in two phases: the walk over the manifest collects every address with its stated digest
// and size, then all of them are downloaded in parallel and checked.
TEST_F(GameContentTest, EveryDescriptorFileIsServedAsDescribed) {
  Json list = get(url("/mc/game/version_manifest_v2.json"));
  ASSERT_EQ(list["versions"].size(), 5u);
  EXPECT_EQ(list["latest"]["release"], "1.20.1");
  EXPECT_EQ(list["latest"]["snapshot"], "23w40a");
  struct Want {
    std::string url, sha1;
    int64_t size;
  };
  std::vector<Want> files;
  for (const auto& v : list["versions"]) {
    auto text = httpGet(v["url"]);
    ASSERT_TRUE(text.ok());
    // The digest is taken over the text as served. Parsing and dumping it again could change
    // spacing or key order, and so the hash.
    EXPECT_EQ(sha1Hex(*text), v["sha1"]);
    Json d = Json::parse(*text);
    EXPECT_EQ(d["id"], v["id"]);
    const Json& c = d["downloads"]["client"];
    files.push_back({c["url"], c["sha1"], c["size"]});
    const Json& log = d["logging"]["client"]["file"];
    files.push_back({log["url"], log["sha1"], log["size"]});
    for (const auto& lib : d["libraries"]) {
      if (lib["downloads"].contains("artifact")) {
        const Json& a = lib["downloads"]["artifact"];
        files.push_back({a["url"], a["sha1"], a["size"]});
        // The same artifact is expected under the "/maven/" path as well, with equal digest and
        // size.
        files.push_back({url("/maven/" + std::string(a["path"])), a["sha1"], a["size"]});
        EXPECT_NE(std::string(a["url"]).find(std::string(a["path"])), std::string::npos);
      }
      if (lib["downloads"].contains("classifiers"))
        for (const auto& [k, a] : lib["downloads"]["classifiers"].items())
          files.push_back({a["url"], a["sha1"], a["size"]});
    }
    const Json& ai = d["assetIndex"];
    auto indexText = httpGet(ai["url"]);
    ASSERT_TRUE(indexText.ok());
    EXPECT_EQ(sha1Hex(*indexText), ai["sha1"]);
    const Json index = Json::parse(*indexText);
    for (const auto& [name, o] : index["objects"].items()) {
      std::string h = o["hash"];
      // Asset objects live in a folder named by the first two digits of their hash: "da39..." is
      // at "/da/da39...". The next line asks for the same object under "/assets/".
      files.push_back({url("/" + h.substr(0, 2) + "/" + h), h, o["size"]});
      files.push_back({url("/assets/" + h.substr(0, 2) + "/" + h), h, o["size"]});
    }
  }
  // Atomic because the callbacks of downloadMany run on several threads.
  std::atomic<int> bad{0};
  downloadMany(8, files.size(), [&](size_t i) {
    // Files are numbered by index, since one content appears under several addresses and must not
    // share a destination.
    auto r = httpDownloadTo(files[i].url, file("f" + std::to_string(i)), Expect{files[i].sha1, files[i].size});
    if (!r.ok()) {
      bad++;
      ADD_FAILURE() << files[i].url << ": " << r.msg();
    }
  });
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(GameContentTest, LegacyAndModernNativesAreRealJarsWithRules) {
  Json legacy = game->descriptor("1.12.2");
  ASSERT_TRUE(legacy.is_object());
  EXPECT_TRUE(legacy.contains("minecraftArguments"));
  // Points into legacy, which therefore has to outlive it.
  const Json* natives = nullptr;
  for (const auto& l : legacy["libraries"])
    if (l.contains("natives")) natives = &l;
  ASSERT_NE(natives, nullptr);
  EXPECT_EQ((*natives)["natives"]["linux"], "natives-linux");
  std::string jarPath = "/" + std::string((*natives)["downloads"]["classifiers"]["natives-linux"]["path"]);
  std::string jar = game->fileBytes(jarPath);
  zip_error_t ze;
  zip_error_init(&ze);
  // The 0 leaves the buffer owned by jar, so jar must stay alive and unchanged until the archive
  // is closed.
  zip_source_t* src = zip_source_buffer_create(jar.data(), jar.size(), 0, &ze);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &ze);
  ASSERT_NE(za, nullptr);
  // Index 0 is a valid entry; a missing name gives -1.
  EXPECT_GE(zip_name_locate(za, "liblwjgl64.so", 0), 0);
  zip_close(za);

  Json modern = game->descriptor("1.20.1");
  EXPECT_TRUE(modern["arguments"]["game"].is_array());
  int linuxOnly = 0;
  for (const auto& l : modern["libraries"])
    if (l.contains("rules") && l["rules"][0]["os"]["name"] == "linux") linuxOnly++;
  EXPECT_EQ(linuxOnly, 1);
}

// The bytes of the client jar are served as given; nothing requires a real class in it. A new
// release goes to the front of the manifest and becomes the latest one.
TEST_F(GameContentTest, AddedVersionServesTheSuppliedClientJar) {
  std::string jar = fakeworld::Game::makeJar({{"Main.class", "not really a class"}});
  Json entry = game->addVersion(Json{{"id", "tiny"}, {"type", "release"}, {"mainClass", "Main"}}, jar);
  Json list = get(url("/mc/game/version_manifest_v2.json"));
  EXPECT_EQ(list["versions"][0]["id"], "tiny");
  EXPECT_EQ(list["latest"]["release"], "tiny");
  Json d = get(entry["url"]);
  EXPECT_EQ(d["downloads"]["client"]["sha1"], sha1Hex(jar));
  auto body = httpGet(d["downloads"]["client"]["url"]);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, jar);
}

// Builds the same game on a second world that runs beside the first. Digests are compared rather
// than whole descriptors, because the descriptors also hold addresses.
TEST_F(GameContentTest, ContentIsTheSameOnEveryRun) {
  fakeworld::World other;
  ASSERT_TRUE(other.start());
  fakeworld::Game again(other, fiveVersions());
  for (const auto& id : game->versionIds()) {
    Json a = game->descriptor(id), b = again.descriptor(id);
    EXPECT_EQ(a["downloads"]["client"]["sha1"], b["downloads"]["client"]["sha1"]) << id;
    EXPECT_EQ(a["assetIndex"]["sha1"], b["assetIndex"]["sha1"]) << id;
  }
}

}  // namespace
