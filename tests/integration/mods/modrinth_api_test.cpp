// The mod browser's routes over the real launcher against the Modrinth
// stand-in: search, a project, a plan, installs and updates as tasks, the
// icon route, refusals, rate limits and a service that hangs.
#include <atomic>
#include <thread>

#include "base/digest.h"
#include "base/strings.h"
#include "mods_world.h"

namespace {

using namespace modstest;

class ModrinthApi : public ModsWorld {
 protected:
  // The variable has to be set first: ModsWorld::SetUp starts the launcher with a copy of these
  // options, and killAndRestart uses them again.
  void SetUp() override {
    // A service that never answers is given up on in a few seconds.
    options.env["TOVRA_TEST_HEADER_MS"] = "3000";
    ModsWorld::SetUp();
  }
  // A loader version of mc that the launch bar can hold.
  void installLoader(const std::string& mc, const std::string& loader, const std::string& lib) {
    std::string id = mc + "-" + loader + "-1.0";
    fs::create_directories(game / "versions" / id);
    std::ofstream(game / "versions" / id / (id + ".json")) << Json{
        {"id", id},
        {"inheritsFrom", mc},
        {"type", "release"},
        {"mainClass", "x"},
        {"libraries", {{{"name", lib + ":1.0"}}}}}.dump();
  }
  // Makes id the launch bar's version: the setting is written by launches, not the settings route.
  void launchBarAt(const std::string& id) {
    fs::path file = launcher->dataDir() / "settings.json";
    Json s = Json::parse(readFile(file.string()).value());
    s["lastVersion"] = id;
    killAndRestart();  // the running one would write its own record back
    std::ofstream(file) << s.dump(2);
    killAndRestart();
  }
  // For routes that start a mods task; a refused request fails the expectations here. It returns
  // the ended task, whose status may well be failed.
  Json runTask(const std::string& path, const Json& body) {
    auto [st, reply] = launcher->post(path, body);
    EXPECT_EQ(st, 200) << reply.dump();
    EXPECT_EQ(reply["task"]["kind"], "mods") << reply.dump();
    return waitTaskEnd();
  }
  // The error code keeps a missing mods folder from throwing, so it gives an empty list. Directory
  // order is unspecified, hence the sort before lists are compared.
  std::vector<std::string> modFiles() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(game / "mods", ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string bytesOf(const std::string& name) { return readFile((game / "mods" / name).string()).value(); }
};

TEST_F(ModrinthApi, FindPlanInstallAndSeeItInstalled) {
  installLoader("1.21.11", "fabric", "net.fabricmc:fabric-loader");
  launchBarAt("1.21.11-fabric-1.0");
  auto [st, found] = launcher->get("/api/mods/search?q=chunky");
  ASSERT_EQ(st, 200) << found.dump();
  EXPECT_EQ(found["total"], 2);
  ASSERT_EQ(found["hits"].size(), 2u);
  EXPECT_EQ(found["hits"][1]["title"], "Auto Chunky");
  EXPECT_EQ(found["hits"][0]["id"], "fALzjamp");
  EXPECT_EQ(found["hits"][0]["author"], "pop4959");
  EXPECT_EQ(found["hits"][0]["installed"], false);
  // The launch bar's game and loader became the facets.
  auto searched = world.requests().back();
  EXPECT_EQ(searched.path, "/v2/search");
  // Facets in separate inner lists must all hold: a mod, for this game version, for this loader.
  // The request carried neither version nor loader, so both came from the launch bar.
  EXPECT_NE(searched.query.find(percentEncode(R"([["project_type:mod"],["versions:1.21.11"],["categories:fabric"]])")),
            std::string::npos)
      << searched.query;

  std::tie(st, found) = launcher->get("/api/mods/project?id=chunky");
  ASSERT_EQ(st, 200) << found.dump();
  EXPECT_EQ(found["project"]["title"], "Chunky");
  ASSERT_EQ(found["versions"].size(), 1u);
  // The extra parentheses are for the preprocessor, which would split the braced list into macro
  // arguments at its commas.
  EXPECT_EQ(found["versions"][0]["deps"][0], (Json{{"project", "P7dR8mSH"}, {"version", ""}, {"type", "required"}}));

  // The plan names the chosen version first and then what it requires; because holds the title of
  // the mod that asked for it.
  std::tie(st, found) = launcher->post("/api/mods/plan", Json{{"version", "1CpEkmcD"}, {"which", "mods"}});
  ASSERT_EQ(st, 200) << found.dump();
  ASSERT_EQ(found["items"].size(), 2u);
  EXPECT_EQ(found["items"][1], (Json{{"project", "P7dR8mSH"},
                                     {"version", "Fa1211aP"},
                                     {"title", "Fabric API"},
                                     {"file", "fabric-api-0.140.2+1.21.11.jar"},
                                     {"size", modrinth->fileBytes("Fa1211aP").size()},
                                     {"required", true},
                                     {"because", "Chunky"}}));
  // On Quilt the same mod brings Quilt's counterpart.
  std::tie(st, found) = launcher->post("/api/mods/plan", Json{{"version", "1CpEkmcD"}, {"loader", "quilt"}});
  ASSERT_EQ(st, 200) << found.dump();
  EXPECT_EQ(found["items"][1]["project"], "qvIfYCYJ");

  // Both ids from the plan are sent, as the install is given a list of versions and not a plan.
  Json end = runTask("/api/mods/install", Json{{"versions", {"1CpEkmcD", "Fa1211aP"}}, {"which", "mods"}});
  EXPECT_EQ(end["status"], "done") << end.dump();
  EXPECT_EQ(end["title"], "安装模组");
  EXPECT_EQ(modFiles(), (std::vector<std::string>{"Chunky-Fabric-1.4.55.jar", "fabric-api-0.140.2+1.21.11.jar"}));
  EXPECT_EQ(bytesOf("Chunky-Fabric-1.4.55.jar"), modrinth->fileBytes("1CpEkmcD"));
  // The same search as before, now with the mod in the folder: the flag follows the installed
  // files.
  std::tie(st, found) = launcher->get("/api/mods/search?q=chunky");
  EXPECT_EQ(found["hits"][0]["installed"], true);
  std::tie(st, found) = launcher->post("/api/mods/plan", Json{{"version", "1CpEkmcD"}});
  EXPECT_EQ(found["items"].size(), 1u);  // Fabric API is there now

  // The icon comes through the launcher, once from the file host.
  std::string icon = "/api/mods/icon?url=" + percentEncode(world.baseURL() + "/data/fALzjamp/icon.png");
  // Both rounds must give the same reply, while the count after the loop allows a single fetch
  // from the file host.
  for (int i = 0; i < 2; i++) {
    auto r = launcher->client().Get(icon.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  }
  EXPECT_EQ(world.countRequests("/data/fALzjamp/icon.png"), 1u);
}

// Follows one outdated mod that is switched off and one file the service does not know, through a
// check, a failed update, a good update and a check that finds nothing.
TEST_F(ModrinthApi, UpdatesOfOnAndOffFilesInOneRequestAndTheUpdateTask) {
  const Json old = {{"mc", "1.19.2"}, {"loader", "fabric"}};
  Json end = runTask("/api/mods/install", Json{{"versions", {"IQxlSIiw"}}});  // Lithium mc1.19.2-0.10.2
  ASSERT_EQ(end["status"], "done") << end.dump();
  // Its bytes match no published file, so the check lists it as unknown and no update may touch
  // it.
  std::ofstream(game / "mods" / "own-build.jar") << "made here";
  auto [st, body] =
      launcher->post("/api/resource-files/toggle",
                     Json{{"which", "mods"}, {"name", "lithium-fabric-mc1.19.2-0.10.2.jar"}, {"enabled", false}});
  ASSERT_EQ(st, 200) << body.dump();
  // Drops the requests of the install, so the counts below belong to the check alone.
  world.clearLog();
  std::tie(st, body) = launcher->get("/api/mods/updates?which=mods&mc=1.19.2&loader=fabric");
  ASSERT_EQ(st, 200) << body.dump();
  // The size is put in from the fixture, so this text need not change when the served bytes do.
  EXPECT_EQ(body["updates"], Json::parse(R"([{"file": "lithium-fabric-mc1.19.2-0.10.2.jar.disabled",
      "project": "gvQqBUqZ", "title": "Lithium", "from": "mc1.19.2-0.10.2", "to": "mc1.19.2-0.11.1",
      "version": "m6sVgAi6", "size": )" + std::to_string(modrinth->fileBytes("m6sVgAi6").size()) +
                                         "}]"));
  EXPECT_EQ(body["unknown"], Json::array({"own-build.jar"}));
  EXPECT_EQ(world.countRequests("/v2/version_files/update"), 1u);
  // A check by a new process (nothing in memory): the installed file was
  // remembered, the unknown one asked about today, the title learnt: one request.
  killAndRestart();
  world.clearLog();
  std::tie(st, body) = launcher->get("/api/mods/updates?which=mods&mc=1.19.2&loader=fabric");
  ASSERT_EQ(body["updates"].size(), 1u);
  EXPECT_EQ(body["updates"][0]["title"], "Lithium");
  // The whole list of paths is compared, so a request of any other kind fails the check too, not
  // just a second one of this kind.
  std::vector<std::string> asked;
  for (const auto& r : world.requests()) asked.push_back(r.path);
  EXPECT_EQ(asked, std::vector<std::string>{"/v2/version_files/update"});

  // The new file fails its check: the old one stays.
  world.addFault("/data/gvQqBUqZ/versions/m6sVgAi6/lithium-fabric-mc1.19.2-0.11.1.jar",
                 fakeworld::Fault{.statuses = {}, .wrongBytes = true});
  end =
      runTask("/api/mods/update",
              Json{{"files", {"lithium-fabric-mc1.19.2-0.10.2.jar.disabled"}}, {"mc", "1.19.2"}, {"loader", "fabric"}});
  EXPECT_EQ(end["status"], "failed");
  EXPECT_EQ(end["title"], "更新模组");
  EXPECT_EQ(modFiles(), (std::vector<std::string>{"lithium-fabric-mc1.19.2-0.10.2.jar.disabled", "own-build.jar"}));
  // Without this the next update would meet the same altered bytes.
  world.clearFaults();
  Json all = old;
  all["all"] = true;
  end = runTask("/api/mods/update", all);
  EXPECT_EQ(end["status"], "done") << end.dump();
  // The new file takes over the .disabled ending: an update does not switch a mod back on.
  EXPECT_EQ(modFiles(), (std::vector<std::string>{"lithium-fabric-mc1.19.2-0.11.1.jar.disabled", "own-build.jar"}));
  EXPECT_EQ(bytesOf("lithium-fabric-mc1.19.2-0.11.1.jar.disabled"), modrinth->fileBytes("m6sVgAi6"));
  std::tie(st, body) = launcher->get("/api/mods/updates?which=mods&mc=1.19.2&loader=fabric");
  EXPECT_EQ(body["updates"], Json::array());
  // With nothing left to update the request is still accepted, and the reason comes as the error
  // of the ended task.
  end = runTask("/api/mods/update", all);
  EXPECT_EQ(end["error"], "没有可更新的模组");
}

TEST_F(ModrinthApi, BadInputIsRefusedWithItsKind) {
  // Files whose names would leave the folder or cannot live on every system.
  Json pattern = modrinth->version("1CpEkmcD");
  for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
           {"BadName1", "../escape.jar"}, {"BadName2", "CON.jar"}, {"BadName3", "a\\b.jar"}}) {
    Json v = pattern;
    v["id"] = id;
    v["files"][0]["filename"] = name;
    modrinth->addVersion(v);
  }
  // An SVG can carry script, so this reply has an image type and is still not passed on as an
  // icon.
  world.handle("/data/not-an-image.png", [](const fakeworld::Request&, fakeworld::Response& res) {
    res.setText("<svg onload=alert(1)>", 200, "image/svg+xml");
  });
  // One row for each refusal. A body left as {} is null and is sent as an empty string; an empty
  // msg means that only the status is compared.
  struct Case {
    std::string method, path;
    Json body;
    int status;
    std::string msg;
  } cases[] = {
      {"GET", "/api/mods/search?type=plugin", {}, 400, "不支持的类型：plugin"},
      {"GET", "/api/mods/search?sort=stars", {}, 400, "不支持的排序方式：stars"},
      {"GET", "/api/mods/search?loader=Fabric%22%5D", {}, 400, "加载器不可用：Fabric\"]"},
      {"GET", "/api/mods/project?id=..%2Fsearch", {}, 400, "项目 id 不可用"},
      {"GET", "/api/mods/project?id=nothing-like-it", {}, 404, "Modrinth 上找不到该项目或版本"},
      {"POST", "/api/mods/plan", {{"which", "mods"}}, 400, "缺少要安装的版本"},
      {"POST", "/api/mods/plan", {{"version", "NoSuchV1"}}, 404, "Modrinth 上找不到该项目或版本"},
      {"GET", "/api/mods/plan", {}, 405, ""},
      {"POST", "/api/mods/install", {{"versions", Json::array()}}, 400, "请选择要安装的版本"},
      {"POST", "/api/mods/install", {{"versions", {"a/b"}}}, 400, "版本 id 不可用：a/b"},
      {"POST", "/api/mods/update", {{"which", "mods"}}, 400, "请选择要更新的文件"},
      {"GET",
       "/api/mods/icon?url=" + percentEncode("http://127.0.0.1:1/api/state"),
       {},
       400,
       "只能获取 Modrinth 文件服务器上的图标"},
      {"GET",
       "/api/mods/icon?url=" + percentEncode(world.baseURL() + "/data/not-an-image.png"),
       {},
       404,
       "不是可显示的图标"},
  };
  for (const auto& c : cases) {
    auto [st, body] = launcher->call(c.method, c.path, c.body.is_null() ? "" : c.body.dump());
    EXPECT_EQ(st, c.status) << c.path;
    if (!c.msg.empty()) {
      EXPECT_EQ(body["msg"], c.msg) << c.path;
    }
  }
  // The ids are well formed, so the request passes; each file is then refused by its name inside
  // the task, one queued error apiece.
  Json end = runTask("/api/mods/install", Json{{"versions", {"BadName1", "BadName2", "BadName3"}}});
  EXPECT_EQ(end["status"], "failed");
  EXPECT_EQ(end["error"], "安装完成，但有 3 个文件失败");
  EXPECT_TRUE(modFiles().empty());
  EXPECT_FALSE(fs::exists(game / "escape.jar"));
  auto errs = errors();
  ASSERT_EQ(errs.size(), 3u);
  for (const auto& e : errs) EXPECT_TRUE(startsWith(e, "Modrinth 给出的文件名不可用：")) << e;
  // A file whose bytes do not match its SHA-512 is never kept.
  world.addFault("/data/fALzjamp/versions/1CpEkmcD/Chunky-Fabric-1.4.55.jar",
                 fakeworld::Fault{.statuses = {}, .wrongBytes = true});
  // The earlier errors were taken above, so the single one expected below comes from this install.
  end = runTask("/api/mods/install", Json{{"versions", {"1CpEkmcD"}}});
  EXPECT_EQ(end["status"], "failed");
  EXPECT_TRUE(modFiles().empty());
  errs = errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_NE(errs[0].find("sha512 校验失败"), std::string::npos) << errs[0];
  // An address the reply names on this machine is never reached.
  Json evil = modrinth->version("1CpEkmcD");
  evil["id"] = "EvilUrl1";
  evil["files"][0]["url"] = strf("http://127.0.0.1:%d/api/state", launcher->port());
  // From here on the route answers with this one version whatever ids are asked for, so later
  // installs in this test would get it as well.
  world.handle("/v2/versions",
               [&](const fakeworld::Request&, fakeworld::Response& res) { res.setJson(Json::array({evil})); });
  end = runTask("/api/mods/install", Json{{"versions", {"EvilUrl1"}}});
  EXPECT_EQ(end["status"], "failed");
  auto refused = errors();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("拒绝下载本机或局域网地址"), std::string::npos) << refused[0];
  EXPECT_TRUE(modFiles().empty());
}

TEST_F(ModrinthApi, RateLimitsAndAHangingServiceLeaveTheLauncherResponsive) {
  // One refusal is got over without the caller noticing. The two set up further down reach the
  // caller as a message.
  modrinth->refuseNext(1, false);
  auto [st, body] = launcher->get("/api/mods/search?q=sodium&mc=&loader=");
  ASSERT_EQ(st, 200) << body.dump();
  EXPECT_EQ(body["hits"][0]["id"], "AANobbMI");
  modrinth->refuseNext(2);
  std::tie(st, body) = launcher->get("/api/mods/search?q=lithium");
  EXPECT_EQ(body["ok"], false);
  EXPECT_EQ(body["msg"], "Modrinth 请求过于频繁，请稍后再试");

  // A service that takes the request and never answers within the launcher's wait.
  std::atomic<bool> arrived{false}, released{false};
  world.handle("/v2/search", [&](const fakeworld::Request&, fakeworld::Response& res) {
    arrived = true;
    // At most 600 waits of 10 ms, about 6 seconds: twice the 3 seconds SetUp allows for an answer,
    // so the launcher gives up first. Setting released ends the wait early.
    for (int i = 0; i < 600 && !released; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.setJson(Json{{"hits", Json::array()}});
  });
  Json hung;
  // hung is written in this thread and read only after the join, so it needs no lock.
  std::thread search([&] { hung = launcher->get("/api/mods/search?q=iris").second; });
  while (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The search waits on the service; the state, another view's request and a task do not.
  EXPECT_EQ(launcher->get("/api/state").first, 200);
  // This asks the same service on another route, which still answers; only the search route hangs.
  EXPECT_EQ(launcher->get("/api/mods/project?id=iris").first, 200);
  EXPECT_EQ(launcher->get("/api/resource-files?which=mods").first, 200);
  // Joined before released is set: the other order would let the service answer, and the search
  // could succeed where it has to time out.
  search.join();
  released = true;
  EXPECT_EQ(hung["ok"], false);
  EXPECT_TRUE(startsWith(hung["msg"].get<std::string>(), "无法连接 Modrinth：")) << hung.dump();
}

}  // namespace
