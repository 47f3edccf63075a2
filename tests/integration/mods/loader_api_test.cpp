// Loader lists and installs over the real launcher against fakeworld's meta
// services, with the real Fabric profile.
#include "mods_world.h"

#include "base/digest.h"

namespace {

using namespace modstest;

// Adds nothing to the shared fixture but a suite name of its own. Two servers matter in these
// tests: world answers for the meta services and the mirror, repo serves the library jars, and
// each keeps its own request log.
class LoaderApi : public ModsWorld {};

TEST_F(LoaderApi, ListsBothKindsEachFailingOnItsOwn) {
  loaders->addLoader("fabric", "1.20.1", "0.15.11", true, fakeworld::LoaderMeta::profileWith({}));
  loaders->addLoader("fabric", "1.20.1", "0.15.12-beta", false, fakeworld::LoaderMeta::profileWith({}));
  // This path belongs to Quilt; Fabric's list is fetched from another one, so the fault must leave
  // it untouched.
  world.addFault("/v3/versions/loader/1.20.1", fakeworld::Fault{{503, 503, 503}});
  // The spaces around the version are part of the test: " 1.20.1 " has to find the builds
  // registered for 1.20.1.
  auto [st, body] = launcher->get("/api/loaders?mc=%201.20.1%20");
  ASSERT_EQ(st, 200);
  EXPECT_EQ(
      body["fabric"],
      (Json{{"ok", true},
            {"list", {{{"version", "0.15.11"}, {"stable", true}}, {{"version", "0.15.12-beta"}, {"stable", false}}}}}));
  EXPECT_EQ(body["quilt"]["ok"], false);
  // A version of one space is empty once trimmed. The request itself still answers 200, and the
  // complaint is given per kind.
  auto [st2, empty] = launcher->get("/api/loaders?mc=%20");
  EXPECT_EQ(st2, 200);
  for (const char* kind : {"fabric", "quilt"}) EXPECT_EQ(empty[kind], (Json{{"ok", false}, {"msg", "缺少 MC 版本"}}));
}

TEST_F(LoaderApi, ListsForgeAndNeoForgeBesideTheOthers) {
  world.addFile("/net/minecraftforge/forge/maven-metadata.json",
                dataFile("forge/forge-maven-metadata.mirror-resorted.json"));
  world.addFile("/net/minecraftforge/forge/promotions_slim.json",
                dataFile("forge/forge-promotions_slim.mirror-resorted.json"));
  // NeoForge builds for 1.20.1 are listed under the name "forge" with the game version in front,
  // so 1.20.1-47.1.106 must come out as 47.1.106. Later game versions use the "neoforge" path seen
  // further down.
  world.addFile("/api/maven/versions/releases/net/neoforged/forge",
                Json{{"versions", {"1.20.1-47.1.3", "1.20.1-47.1.106"}}}.dump());
  auto [st, body] = launcher->get("/api/loaders?mc=1.20.1");
  ASSERT_EQ(st, 200);
  ASSERT_EQ(body["forge"]["ok"], true) << body["forge"].dump();
  EXPECT_EQ(body["forge"]["list"].size(), 132u);
  EXPECT_EQ(body["forge"]["list"][0], (Json{{"version", "47.4.23"}, {"stable", false}}));
  // Newest first by number: 106 stands above 3, while a comparison as text would put 47.1.3 on
  // top.
  EXPECT_EQ(body["neoforge"],
            (Json{{"ok", true},
                  {"list", {{{"version", "47.1.106"}, {"stable", true}}, {{"version", "47.1.3"}, {"stable", true}}}}}));
  EXPECT_EQ(body["fabric"], (Json{{"ok", true}, {"list", Json::array()}}));

  // No builds for the game version: empty lists, not failures.
  world.addFile("/api/maven/versions/releases/net/neoforged/neoforge", Json{{"versions", {"21.1.77"}}}.dump());
  // The one NeoForge build on offer, 21.1.77, is for Minecraft 1.21.1, so asking for 1.99 must
  // filter it out.
  auto [st2, none] = launcher->get("/api/loaders?mc=1.99");
  EXPECT_EQ(none["forge"], (Json{{"ok", true}, {"list", Json::array()}}));
  EXPECT_EQ(none["neoforge"], (Json{{"ok", true}, {"list", Json::array()}}));

  // A service that answers a web page, one that never answers: each kind fails on its own.
  world.addFile("/net/minecraftforge/forge/maven-metadata.json", "<html>maintenance</html>", "text/html");
  world.addFault("/api/maven/versions/releases/net/neoforged/neoforge", fakeworld::Fault{{}, 0, -1, true});
  auto [st3, bad] = launcher->get("/api/loaders?mc=1.21.1");
  EXPECT_EQ(bad["forge"], (Json{{"ok", false}, {"msg", "获取 Forge 版本列表失败：返回的内容不是 JSON"}}));
  EXPECT_EQ(bad["neoforge"]["ok"], false);
  // rfind with position 0 tests for a prefix. The text after the colon depends on how the
  // connection failed, so it is not pinned.
  EXPECT_EQ(bad["neoforge"]["msg"].get<std::string>().rfind("获取 NeoForge 版本列表失败：", 0), 0u) << bad.dump();
  EXPECT_EQ(bad["quilt"]["ok"], true);
}

TEST_F(LoaderApi, InstallRequestChecks) {
  // Kinds are matched with their case: "Fabric" and "NeoForge" are refused just like an unknown
  // kind, although their lower-case forms are accepted. An empty version or loader gets a
  // different message.
  struct Case {
    Json body;
    int status;
    std::string msg;
  } cases[] = {
      {{{"kind", "liteloader"}, {"mc", "1.20.1"}, {"loader", "1"}}, 400, "该加载器暂未接入"},
      {{{"kind", "NeoForge"}, {"mc", "1.20.1"}, {"loader", "1"}}, 400, "该加载器暂未接入"},
      {{{"kind", "Fabric"}, {"mc", "1.20.1"}, {"loader", "1"}}, 400, "该加载器暂未接入"},
      {{{"kind", "fabric"}, {"mc", "1.20.1"}, {"loader", ""}}, 400, "参数不完整"},
      {{{"kind", "forge"}, {"mc", ""}, {"loader", "1"}}, 400, "参数不完整"},
  };
  for (const auto& c : cases) {
    auto [st, body] = launcher->post("/api/loader/install", c.body);
    EXPECT_EQ(st, c.status) << c.body.dump();
    EXPECT_EQ(body["msg"], c.msg) << c.body.dump();
  }
  // Sent as raw text, since post() takes a Json value. A body that cannot be parsed is answered
  // like one with missing fields.
  auto [st, body] = launcher->call("POST", "/api/loader/install", "not json");
  EXPECT_EQ(st, 400);
  EXPECT_EQ(body["msg"], "参数不完整");
}

TEST_F(LoaderApi, InstallsTheRealFabricProfileFromItsOwnRepository) {
  Json profile = Json::parse(dataFile("fabric/fabric-loader-0.14.21-1.20.1.json"));
  // A field the launcher does not know; the check of the written file below expects it to be gone.
  profile["keyTheRecordLacks"] = "dropped";
  // One library given with a digest that its bytes do not match.
  profile["libraries"].push_back(Json{{"name", "org.example:bad:1.0"},
                                      {"downloads",
                                       {{"artifact",
                                         {{"path", "org/example/bad/1.0/bad-1.0.jar"},
                                          {"url", repo.baseURL() + "/bad-1.0.jar"},
                                          {"sha1", std::string(40, 'a')}}}}}});
  // Served outside /maven/, so that requests for this jar, repeated ones too, stay out of the
  // count of repository jars at the end.
  repo.addFile("/bad-1.0.jar", "bytes");
  profile["libraries"].push_back(Json{{"name", "org.example:nowhere:1.0"}});  // neither URL: skipped
  // The profile is registered after the edits above, so that the service hands out the edited one.
  loaders->addLoader("fabric", "1.20.1", "0.14.21", true, profile);
  installVanilla("1.20.1");
  // The mirror rewrite applies to the game's library server only.
  launcher->post("/api/settings", Json{{"mirror", "bmclapi"}});

  auto [st, body] =
      launcher->post("/api/loader/install", Json{{"kind", "fabric"}, {"mc", "1.20.1"}, {"loader", "0.14.21"}});
  ASSERT_EQ(st, 200) << body.dump();
  EXPECT_EQ(body["task"]["title"], "安装 fabric 加载器 0.14.21");
  Json end = waitTaskEnd();
  ASSERT_EQ(end["status"], "done") << end.dump();

  // The folder and file are named game version, kind, loader version, which is not the id inside
  // the JSON: 1.20.1-fabric-0.14.21 against fabric-loader-0.14.21-1.20.1.
  fs::path json = game / "versions" / "1.20.1-fabric-0.14.21" / "1.20.1-fabric-0.14.21.json";
  Json written = Json::parse(readFile(json.string()).value());
  EXPECT_EQ(written["id"], "fabric-loader-0.14.21-1.20.1");  // the profile's own id stays
  EXPECT_EQ(written["inheritsFrom"], "1.20.1");
  EXPECT_FALSE(written.contains("keyTheRecordLacks"));
  EXPECT_TRUE(written.contains("assetIndex"));  // every field, empty ones included

  fs::path loaderJar = game / "libraries" / "net/fabricmc/fabric-loader/0.14.21/fabric-loader-0.14.21.jar";
  EXPECT_EQ(readFile(loaderJar.string()).value(),
            loaders->libraryBytes("net/fabricmc/fabric-loader/0.14.21/fabric-loader-0.14.21.jar"));
  EXPECT_TRUE(fs::exists(game / "libraries" / "org/ow2/asm/asm-tree/9.5/asm-tree-9.5.jar"));
  // The jar with the wrong digest must not stay on disk, yet the task above ended as "done": a
  // failed library is reported as an error and does not fail the install.
  EXPECT_FALSE(fs::exists(game / "libraries" / "org/example/bad/1.0/bad-1.0.jar"));
  // Eleven repository jars plus the bad one, counted in files on both sides.
  EXPECT_EQ(end["progress"]["total"], 12);
  // One short of the total, for the rejected jar. The library without a URL is in neither number.
  EXPECT_EQ(end["progress"]["done"], 11);
  auto errs = errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_NE(errs[0].find("加载器库 bad-1.0.jar 失败："), std::string::npos) << errs[0];
  // Fetched from the repository, the mirror never asked.
  size_t mirrored = 0;
  for (const auto& r : world.requests()) mirrored += r.path.rfind("/maven/", 0) == 0;
  EXPECT_EQ(mirrored, 0u);
  size_t fromRepo = 0;
  for (const auto& r : repo.requests()) fromRepo += r.path.rfind("/maven/", 0) == 0;
  EXPECT_EQ(fromRepo, 11u);
}

TEST_F(LoaderApi, InstallFailuresAndTheOneTaskRule) {
  // This profile has no id of its own, which the last check of the test relies on.
  loaders->addLoader("quilt", "1.20.1", "0.20.0", true,
                     fakeworld::LoaderMeta::profileWith({"org.quiltmc:quilt-loader:0.20.0"}));
  // Without the game version nothing is written.
  launcher->post("/api/loader/install", Json{{"kind", "quilt"}, {"mc", "1.20.1"}, {"loader", "0.20.0"}});
  Json end = waitTaskEnd();
  EXPECT_EQ(end["status"], "failed");
  EXPECT_EQ(end["error"].get<std::string>().rfind("请先安装原版版本 1.20.1：", 0), 0u) << end.dump();
  // The missing game version has to be noticed before the version folder is made.
  EXPECT_FALSE(fs::exists(game / "versions" / "1.20.1-quilt-0.20.0"));

  installVanilla("1.20.1");
  // With the game installed, the task gets past the first check and fails at the profile, as 9.9.9
  // was never registered.
  launcher->post("/api/loader/install", Json{{"kind", "quilt"}, {"mc", "1.20.1"}, {"loader", "9.9.9"}});
  end = waitTaskEnd();
  EXPECT_EQ(end["error"].get<std::string>().rfind("获取加载器配置失败：", 0), 0u) << end.dump();

  // A slow library keeps the task running while a second request arrives.
  repo.addFault("/maven/*", fakeworld::Fault{{}, 1500});
  auto [st, body] =
      launcher->post("/api/loader/install", Json{{"kind", "quilt"}, {"mc", "1.20.1"}, {"loader", "0.20.0"}});
  ASSERT_EQ(st, 200);
  // The same request again, while the 1500 ms delay holds the first one. Even an identical install
  // is refused with 409 and not queued or merged.
  auto [st2, busy] =
      launcher->post("/api/loader/install", Json{{"kind", "quilt"}, {"mc", "1.20.1"}, {"loader", "0.20.0"}});
  EXPECT_EQ(st2, 409);
  EXPECT_EQ(busy["msg"], "已有任务在进行");
  // The refused request must leave the running task alone, so the first install still ends
  // normally and writes its version.
  end = waitTaskEnd();
  EXPECT_EQ(end["status"], "done");
  Json written =
      Json::parse(readFile((game / "versions/1.20.1-quilt-0.20.0/1.20.1-quilt-0.20.0.json").string()).value());
  EXPECT_EQ(written["id"], "1.20.1-quilt-0.20.0");  // a profile without id is named after the folder
}

}  // namespace
