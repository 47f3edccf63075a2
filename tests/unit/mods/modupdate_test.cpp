// Local files by hash and their updates: what a second look hashes and
// asks, replies that are not about our files, and which offered version is an
// update.
#include "mods/modupdate.h"
#include "base/digest.h"
#include "base/strings.h"
#include "modrinth_world.h"
#include "mods/modindex.h"

namespace {

using namespace modrinthtest;

// Rewrites a file with other bytes of the same length and gives it back its
// modification time: a change only a hash would see.
void changeUnseen(const fs::path& p) {
  auto when = fs::last_write_time(p);
  std::string bytes = readFile(p.string()).value();
  bytes[bytes.size() / 2] ^= 0x55;
  std::ofstream(p, std::ios::binary) << bytes;
  fs::last_write_time(p, when);
}

const LocalFile* named(const std::vector<LocalFile>& files, const std::string& name) {
  for (const auto& f : files)
    if (f.name == name) return &f;
  return nullptr;
}

class ModIndexTest : public ModrinthWorld {};

TEST_F(ModIndexTest, ASecondLookHashesAndAsksNothingThatDidNotChange) {
  useVersion("IQxlSIiw");  // Lithium mc1.19.2-0.10.2
  useVersion("1CpEkmcD", "chunky.jar.disabled");
  put("own-build.jar", "not on Modrinth");
  auto first = identifyFolder(*app, "mods");
  ASSERT_TRUE(first.ok()) << first.msg();
  ASSERT_EQ(first->size(), 3u);
  EXPECT_EQ(world.countRequests("/v2/version_files"), 1u);
  const LocalFile* lithium = named(*first, "lithium-fabric-mc1.19.2-0.10.2.jar");
  ASSERT_TRUE(lithium);
  EXPECT_EQ(lithium->project, "gvQqBUqZ");
  EXPECT_EQ(lithium->number, "mc1.19.2-0.10.2");
  EXPECT_EQ(lithium->sha512, sha512Hex(modrinth->fileBytes("IQxlSIiw")));
  EXPECT_TRUE(named(*first, "chunky.jar.disabled")->disabled);
  EXPECT_EQ(named(*first, "chunky.jar.disabled")->project, "fALzjamp");
  EXPECT_EQ(named(*first, "own-build.jar")->project, "");

  // Unchanged size and time: the cached hash stands; the unknown file was asked about today.
  changeUnseen(folder() / "lithium-fabric-mc1.19.2-0.10.2.jar");
  fs::rename(folder() / "chunky.jar.disabled", folder() / "chunky.jar");  // switched on: a rename only
  auto second = identifyFolder(*app, "mods");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(named(*second, "lithium-fabric-mc1.19.2-0.10.2.jar")->sha512, lithium->sha512);
  EXPECT_EQ(named(*second, "chunky.jar")->project, "fALzjamp");
  EXPECT_FALSE(named(*second, "chunky.jar")->disabled);
  EXPECT_EQ(world.countRequests("/v2/version_files"), 1u);

  // The cache gone: everything is hashed and asked about again, nothing else lost.
  fs::remove(modIndexPath(*app));
  auto third = identifyFolder(*app, "mods");
  ASSERT_TRUE(third.ok());
  EXPECT_NE(named(*third, "lithium-fabric-mc1.19.2-0.10.2.jar")->sha512, lithium->sha512);
  EXPECT_EQ(named(*third, "chunky.jar")->project, "fALzjamp");
  EXPECT_EQ(world.countRequests("/v2/version_files"), 2u);
}

TEST_F(ModIndexTest, LookupRepliesAboutFilesThatAreNotOursAreNotBelieved) {
  useVersion("IQxlSIiw");
  put("other.jar", "other bytes");
  const std::string ours = sha512Hex(modrinth->fileBytes("IQxlSIiw")), other = sha512Hex(std::string("other bytes"));
  Json lithium = modrinth->version("IQxlSIiw");
  world.handle("/v2/version_files", [&](const fakeworld::Request&, fakeworld::Response& res) {
    Json reply = Json::object();
    reply[ours] = lithium;
    reply[other] = lithium;  // a version that holds no file with that hash
    reply[std::string(128, 'f')] = lithium;
    reply["../../x"] = "not a version";
    res.setJson(reply);
  });
  auto files = identifyFolder(*app, "mods");
  ASSERT_TRUE(files.ok());
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ(named(*files, "lithium-fabric-mc1.19.2-0.10.2.jar")->project, "gvQqBUqZ");
  EXPECT_EQ(named(*files, "other.jar")->project, "");
}

TEST_F(ModIndexTest, TwoThousandFilesAreAskedAboutInOneRequest) {
  for (int i = 0; i < 2000; i++) put(strf("m%04d.jar", i), strf("mod %d", i));
  useVersion("IQxlSIiw");
  auto files = identifyFolder(*app, "mods");
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(files->size(), 2001u);
  EXPECT_EQ(world.countRequests("/v2/version_files"), 1u);
  EXPECT_EQ(projectsOf(*files), std::vector<std::string>{"gvQqBUqZ"});
  ASSERT_TRUE(identifyFolder(*app, "mods").ok());
  EXPECT_EQ(world.countRequests("/v2/version_files"), 1u);
}

class ModUpdateCheck : public ModrinthWorld {
 protected:
  std::vector<Json> updateBodies() {
    std::vector<Json> out;
    for (const auto& r : world.requests())
      if (r.path == "/v2/version_files/update") out.push_back(Json::parse(r.body));
    return out;
  }
};

TEST_F(ModUpdateCheck, QuiltAsksFabricOnlyForWhatQuiltLeftUnanswered) {
  useVersion("IQxlSIiw");  // Lithium mc1.19.2-0.10.2, for Fabric alone
  useVersion("rAfhHfow");  // Sodium mc1.19.2-0.4.4, for Fabric and Quilt, the newest for 1.19.2
  auto check = checkModUpdates(*app, "mods", {"1.19.2", "quilt"});
  ASSERT_TRUE(check.ok()) << check.msg();
  ASSERT_EQ(check->updates.size(), 1u);
  EXPECT_EQ(check->updates[0].to, "mc1.19.2-0.11.1");
  EXPECT_EQ(check->updates[0].title, "Lithium");
  auto bodies = updateBodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["loaders"], Json::array({"quilt"}));
  EXPECT_EQ(bodies[0]["hashes"].size(), 2u);
  EXPECT_EQ(bodies[0]["game_versions"], Json::array({"1.19.2"}));
  EXPECT_EQ(bodies[0]["version_types"], Json::array({"release"}));
  EXPECT_EQ(bodies[1]["loaders"], Json::array({"fabric"}));
  EXPECT_EQ(bodies[1]["hashes"], Json::array({sha512Hex(modrinth->fileBytes("IQxlSIiw"))}));
}

TEST_F(ModUpdateCheck, BetasOnlyWhenAskedForAndAnswersAboutOtherProjectsIgnored) {
  useVersion("m6sVgAi6");  // Lithium mc1.19.2-0.11.1, the newest release for 1.19.2
  Json beta = modrinth->version("m6sVgAi6");
  beta["id"] = "LiBeta01";
  beta["version_number"] = "mc1.19.2-0.12.0-beta.1";
  beta["version_type"] = "beta";
  beta["date_published"] = "2023-05-01T10:00:00.000000Z";
  beta["files"][0]["filename"] = "lithium-fabric-mc1.19.2-0.12.0-beta.1.jar";
  modrinth->addVersion(beta);
  const ModFilter fabric{"1.19.2", "fabric"};
  auto check = checkModUpdates(*app, "mods", fabric);
  ASSERT_TRUE(check.ok()) << check.msg();
  EXPECT_TRUE(check->updates.empty());
  app->settings.update([](Settings& s) { s.ModBetas = true; });
  check = checkModUpdates(*app, "mods", fabric);
  ASSERT_TRUE(check.ok());
  ASSERT_EQ(check->updates.size(), 1u);
  EXPECT_EQ(check->updates[0].version, "LiBeta01");
  EXPECT_EQ(updateBodies().back()["version_types"], Json::array({"release", "beta", "alpha"}));

  // A reply that offers another project's version for our file is not believed.
  Json sodium = modrinth->version("rAfhHfow");
  world.handle("/v2/version_files/update", [&](const fakeworld::Request& req, fakeworld::Response& res) {
    Json reply = Json::object();
    const Json body = req.json();  // a range over a member of a temporary would outlive it
    for (const auto& h : body["hashes"]) reply[h.get<std::string>()] = sodium;
    res.setJson(reply);
  });
  app->part<ModrinthCache>().clear();
  check = checkModUpdates(*app, "mods", fabric);
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check->updates.empty());
}

TEST(ModUpdateChoice, AnotherNewerFileOfAnAllowedChannel) {
  LocalFile f;
  f.version = "cur";
  f.sha512 = std::string(128, 'a');
  f.date = "2023-03-15T22:03:10.267811Z";
  auto offer = [](std::string id, std::string type, std::string date, char hash, bool file = true) {
    ModrinthVersion v;
    v.id = std::move(id);
    v.type = std::move(type);
    v.date = std::move(date);
    if (file) v.file = ModrinthFile{"https://cdn/x", "x.jar", "", std::string(128, hash), 1};
    return v;
  };
  struct Case {
    const char* name;
    ModrinthVersion v;
    bool betas, update;
  } cases[] = {
      {"a newer release", offer("new", "release", "2023-06-12T23:58:59Z", 'b'), false, true},
      {"the same version", offer("cur", "release", "2023-06-12T23:58:59Z", 'b'), false, false},
      {"the same file", offer("new", "release", "2023-06-12T23:58:59Z", 'a'), false, false},
      {"a beta, betas not asked for", offer("new", "beta", "2023-06-12T23:58:59Z", 'b'), false, false},
      {"a beta, betas asked for", offer("new", "beta", "2023-06-12T23:58:59Z", 'b'), true, true},
      {"an alpha, betas asked for", offer("new", "alpha", "2023-06-12T23:58:59Z", 'b'), true, true},
      {"an older release", offer("old", "release", "2022-12-08T21:49:53Z", 'b'), false, false},
      {"no file", offer("new", "release", "2023-06-12T23:58:59Z", 'b', false), false, false},
      {"a date in another zone form", offer("new", "release", "2023-03-15T22:03:11+00:00", 'b'), false, true},
  };
  for (const auto& c : cases) EXPECT_EQ(offersUpdate(f, c.v, c.betas), c.update) << c.name;

  // The real pair: a bulk lookup's version and the update reply for the same hash.
  Json found = Json::parse(dataFile("modrinth/mc-panel-version_files-by-sha512-luckperms.json"));
  Json newer = Json::parse(dataFile("modrinth/mc-panel-version_files-update-by-sha512-luckperms.json"));
  const std::string hash = found.begin().key();
  auto current = decodeModrinthVersion(found[hash]), offered = decodeModrinthVersion(newer[hash]);
  ASSERT_TRUE(current && offered);
  LocalFile lp;
  lp.sha512 = hash;
  lp.version = current->id;
  lp.date = current->date;
  EXPECT_TRUE(offersUpdate(lp, *offered, false));
  EXPECT_FALSE(offersUpdate(lp, *current, false));
  EXPECT_EQ(versionTypes(false), std::vector<std::string>{"release"});
}

}  // namespace
