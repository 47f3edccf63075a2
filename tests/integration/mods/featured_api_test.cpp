// Featured bundles over the real launcher: what must be installed first,
// and the installed flag following the mods folder.
#include "mods_world.h"

namespace {

using namespace modstest;

class FeaturedApi : public ModsWorld {
 protected:
  // Asks the launcher anew on each call, so a change in the mods folder shows without a restart.
  std::map<std::string, bool> installedFlags() {
    auto [st, body] = launcher->get("/api/featured");
    EXPECT_EQ(st, 200);
    std::map<std::string, bool> out;
    for (const auto& p : body["packs"]) out[p["id"]] = p["installed"];
    return out;
  }
};

TEST_F(FeaturedApi, PrerequisitesThenInstallAndTheInstalledFlag) {
  auto [st, body] = launcher->get("/api/featured");
  ASSERT_EQ(body["packs"].size(), 4u);
  EXPECT_EQ(body["packs"][1]["mods"][3],
            (Json{{"file", "better-combat.jar"}, {"title", "Better Combat（战斗大修）"}, {"role", "主模组"}}));

  // The steps build on each other, so their order matters. The first finds no 26.3 at all. The
  // second adds it with a Quilt version and an empty Fabric folder, and neither of those counts as
  // Fabric. The third supplies the Fabric descriptor, which leaves the unknown id as the only
  // reason to refuse; ids are matched by case.
  struct Step {
    std::function<void()> before;
    Json body;
    int status;
    std::string msg;
  } steps[] = {
      {[] {}, {{"id", "pvp"}}, 500, "请先安装原版 26.3（这些模组针对该版本）"},
      {[this] {
         installVanilla("26.3");
         installVanilla("26.3-quilt-0.20.0");
         fs::create_directories(game / "versions" / "26.3-fabric-0.16.0");  // no descriptor inside
       },
       {{"id", "pvp"}},
       500,
       "请先为 26.3 安装 Fabric 加载器，再安装模组"},
      {[this] { installVanilla("26.3-fabric-0.16.0"); }, {{"id", "Villager"}}, 500, "未知的精选包：Villager"},
      {[] {}, {{"id", ""}}, 400, "缺少包 id"},
      {[] {}, Json::array({"utility"}), 400, "缺少包 id"},
  };
  for (auto& s : steps) {
    s.before();
    auto [code, reply] = launcher->post("/api/featured/install", s.body);
    EXPECT_EQ(code, s.status) << s.body.dump();
    EXPECT_EQ(reply["msg"], s.msg) << s.body.dump();
  }
  std::tie(st, body) = launcher->get("/api/featured/install");
  EXPECT_EQ(st, 405);

  std::tie(st, body) = launcher->post("/api/featured/install", Json{{"id", "utility"}});
  ASSERT_EQ(st, 200) << body.dump();
  // No task is awaited here: the jars must be in place by the time the install request returns.
  auto flags = installedFlags();
  EXPECT_TRUE(flags["utility"]);
  EXPECT_FALSE(flags["pvp"]);  // shares only fabric-api.jar
  EXPECT_TRUE(fs::file_size(game / "mods" / "jei.jar") > 0);
  // Losing one jar of the bundle is enough to clear its flag, even though the others remain.
  fs::remove(game / "mods" / "jei.jar");
  EXPECT_FALSE(installedFlags()["utility"]);
}

}  // namespace
