// Self-update end to end: check, apply through the route, and the staged
// executable in place after the next start.
#include <gtest/gtest.h>

#include <fstream>

#include "fakeworld/update.h"
#include "support/launcher.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Launcher;
using testsupport::LauncherOptions;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UpdateApi, CheckApplyAndTheNextStartRunsTheNewExecutable) {
  fakeworld::World world;
  ASSERT_TRUE(world.start());
  fakeworld::UpdateServer server(world);
  fs::path dir = testsupport::makeTempDir("tovra-update");
  fs::path app = dir / "app";
  fs::create_directories(app / "web");
  fs::copy_file(testsupport::launcherPath(), app / "tovra");
  std::ofstream(app / "web" / "old.css") << "old";
  // The next executable is this one with a marker appended, so it still runs.
  std::string next = slurp(app / "tovra") + "\nnext-build-marker\n";
  server.publish("3.7.0",
                 {{"replace", "tovra", next, "linux"},
                  {"add", "web/new.js", "console.log(1)", ""},
                  {"delete", "web/old.css", "", ""},
                  {"add", "tovra_x.dll", "windows only", "windows"}},
                 "新版本说明");

  LauncherOptions o;
  o.exe = (app / "tovra").string();
  o.base = dir / "base";
  fs::create_directories(o.base);
  o.env["TOVRA_URL_UPDATE"] = world.baseURL();
  auto l = std::make_unique<Launcher>(o);
  ASSERT_TRUE(l->start());

  auto [gs, wrong] = l->get("/api/update/apply");
  EXPECT_EQ(gs, 405);
  auto [es, empty] = l->post("/api/update/apply", Json::object());
  EXPECT_EQ(es, 400);
  EXPECT_EQ(empty["msg"], "缺少 defupdate 地址");

  auto [cs, checked] = l->get("/api/update/check");
  ASSERT_EQ(cs, 200);
  EXPECT_EQ(checked["state"]["latest"], "3.7.0");
  EXPECT_EQ(checked["state"]["current"], "3.6.0");

  std::string pkg = world.baseURL() + server.packagePath();
  auto [as, applied] = l->post("/api/update/apply", Json{{"url", pkg}});
  ASSERT_EQ(as, 200) << applied.dump();
  EXPECT_EQ(applied["msg"], "升级完成，重启后生效");
  EXPECT_EQ(slurp(app / "web" / "new.js"), "console.log(1)");
  EXPECT_FALSE(fs::exists(app / "web" / "old.css"));
  EXPECT_FALSE(fs::exists(app / "tovra_x.dll"));
  // The new executable is in place at once (the running one keeps its old
  // file), so the next start runs it.
  EXPECT_FALSE(fs::exists(app / "tovra.new"));
  EXPECT_EQ(slurp(app / "tovra"), next);
  EXPECT_TRUE((fs::status(app / "tovra").permissions() & fs::perms::owner_exec) != fs::perms::none);
  auto logs = l->get("/api/logs").second.dump();
  EXPECT_NE(logs.find("增量升级完成，重启程序后生效"), std::string::npos);
  l->stop();

  // The next start runs it.
  l = std::make_unique<Launcher>(o);
  EXPECT_TRUE(l->start());
  l->stop();
  world.stop();
  fs::remove_all(dir);
}

}  // namespace
