// Modpack import over the real launcher: the real Modrinth index and
// CurseForge export against fakeworld's file hosts, with failing files.
#include "mods_world.h"

#include <zip.h>

#include "base/digest.h"
#include "base/strings.h"
#include "fakeworld/game.h"

namespace {

using namespace modstest;

// Feeds modpack archives to the launcher's import route and checks what lands in the game folder,
// what the ended task says and which requests the fake hosts saw. A test first puts mod files and
// faults on world, then uploads an archive built in memory or read from the test data. The reply
// to an upload only tells that a task has begun, so results are read after waitTaskEnd. Reading
// the queued errors also empties the queue, so each errors() call gets what was queued since the
// last one.
class ModpackApi : public ModsWorld {
 protected:
  // Expects rather than asserts on the status, because gtest's fatal assertions need a function
  // that returns void. The upload is named pack.mrpack even when the bytes are a CurseForge
  // export, so the name cannot tell the two formats apart.
  Json importPack(const std::string& bytes) {
    auto [st, body] = upload("/api/modpack/import", "file", "pack.mrpack", bytes);
    EXPECT_EQ(st, 200) << body.dump();
    return waitTaskEnd();
  }
};

// A jar is a zip archive, so the jar builder makes packs too; each pair is an entry's path and its
// contents.
std::string pack(const std::vector<std::pair<std::string, std::string>>& entries) {
  return fakeworld::Game::makeJar(entries);
}

// Of the N files in the real index two are made to fail, and three unusable entries are added. The
// import counts N files, finishes N - 2 of them and still unpacks the overrides.
TEST_F(ModpackApi, RealModrinthIndexWithBadHashAndMissingFile) {
  Json index = Json::parse(dataFile("modpacks/the-client-mods-quilt-1.20.4.modrinth.index.json"));
  auto& files = index["files"];
  ASSERT_GE(files.size(), 5u);
  std::vector<std::string> paths;
  for (size_t i = 0; i < files.size(); i++) {
    auto& f = files[i];
    std::string path = f["path"];
    std::string name = fs::path(path).filename().string();
    // These bytes are made up, so the digest in the index has to be rewritten below for each file
    // that is meant to pass.
    std::string bytes = fakeworld::modJar(std::to_string(i), 4096);
    std::string url = hosts->addModrinthFile(std::to_string(i) + "/" + name, bytes);
    // The second address is there to be left alone: its request count must stay zero although
    // files 0 and 1 fail at the first one.
    f["downloads"] = Json::array({url, world.baseURL() + "/never-tried"});
    if (i == 0) continue;                             // keeps its real SHA-1: no match
    if (i == 1) world.removeFile("/data/1/" + name);  // 404
    std::string sum = sha1Hex(bytes);
    for (auto& c : sum) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    f["hashes"]["sha1"] = sum;  // compared without regard to case
    // Only files expected to arrive are kept, so paths[0] is file 2 of the index.
    if (i > 1) paths.push_back(path);
  }
  // A path that climbs out of the game folder, an absolute path and an entry with no address:
  // these are left out of the task's total and add nothing to its count of failures.
  files.push_back(Json{{"path", "../outside.jar"}, {"downloads", {world.baseURL() + "/data/x"}}});
  files.push_back(Json{{"path", "/abs.jar"}, {"downloads", {world.baseURL() + "/data/x"}}});
  files.push_back(Json{{"path", "mods/nourl.jar"}, {"downloads", Json::array()}});

  // The pack carries both formats' lists and an override for a file that is also downloaded, to
  // show which one wins in each case.
  Json end = importPack(pack({{"modrinth.index.json", index.dump()},
                              {"manifest.json", R"({"files": [{"projectID": 1, "fileID": 2}]})"},
                              {"overrides/config/x.toml", "a=1"},
                              {"overrides/" + paths[0], "override wins"}}));
  EXPECT_EQ(end["status"], "failed");
  EXPECT_EQ(end["error"], "导入完成，但有 2 个模组下载失败");
  // files now holds N + 3 entries. With N = 10 it has 13, so the stage and the total say 10 and
  // done says 8.
  EXPECT_EQ(end["stage"], strf("下载 %zu 个模组", files.size() - 3));
  EXPECT_EQ(end["progress"]["total"], files.size() - 3);
  EXPECT_EQ(end["progress"]["done"], files.size() - 5);
  // Starts at 1 because paths[0] holds the override's text, which the next check compares.
  for (size_t i = 1; i < paths.size(); i++) EXPECT_TRUE(fs::exists(game / paths[i])) << paths[i];
  EXPECT_EQ(readFile((game / paths[0]).string()).value(), "override wins");
  EXPECT_EQ(readFile((game / "config/x.toml").string()).value(), "a=1");
  EXPECT_FALSE(fs::exists(game / std::string(files[0]["path"])));  // a mismatch is not kept
  EXPECT_FALSE(fs::exists(game.parent_path() / "outside.jar"));
  EXPECT_EQ(world.countRequests("/never-tried"), 0u);
  EXPECT_EQ(world.countRequests("/api/v1/mods/1/files/2/download"), 0u);  // Modrinth wins
  EXPECT_EQ(errors().size(), 2u);
}

TEST_F(ModpackApi, RealCurseForgeExportThroughTheRedirect) {
  std::string zipBytes = dataFile("modpacks/the-client-mods-1.18.1-fabric-2.0.0.zip");
  // The manifest as the export carries it.
  zip_error_t ze;
  zip_error_init(&ze);
  // The 0 leaves the buffer's ownership here, so zipBytes must outlive the archive; it is also
  // uploaded further down.
  zip_source_t* src = zip_source_buffer_create(zipBytes.data(), zipBytes.size(), 0, &ze);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &ze);
  ASSERT_TRUE(za);
  zip_file_t* zf = zip_fopen(za, "manifest.json", 0);
  std::string text(64 << 10, '\0');
  // Cut to the bytes really read, or the parser would meet the buffer's trailing zeros.
  text.resize(static_cast<size_t>(zip_fread(zf, text.data(), text.size())));
  zip_fclose(zf);
  zip_discard(za);
  Json manifest = Json::parse(text);
  std::vector<std::string> want;
  bool first = true;
  for (const auto& f : manifest["files"]) {
    long long p = f["projectID"], id = f["fileID"];
    if (first) {  // this one's host drops the connection every time
      first = false;
      world.addFault(strf("/cf-files/%lld/*", p), fakeworld::Fault{{}, 0, 100});
    }
    hosts->addCurseForgeFile(p, id, fakeworld::modJar(std::to_string(p), 2048));
    // The launcher names a CurseForge file by its two ids: project 12 with file 34 becomes
    // mods/12-34.jar.
    want.push_back(strf("%lld-%lld.jar", p, id));
  }
  ASSERT_GE(want.size(), 3u);
  Json end = importPack(zipBytes);
  EXPECT_EQ(end["status"], "failed") << end.dump();
  EXPECT_EQ(end["error"], "导入完成，但有 1 个模组下载失败");
  for (size_t i = 1; i < want.size(); i++) EXPECT_TRUE(fs::exists(game / "mods" / want[i])) << want[i];
  EXPECT_FALSE(fs::exists(game / "mods" / want[0]));
}

TEST_F(ModpackApi, RequestsAndPacksThatAreRefused) {
  auto [st, body] = launcher->get("/api/modpack/import");
  EXPECT_EQ(st, 405);
  // An empty field name makes upload send an unrelated form part, so the request is a valid
  // multipart form without a file.
  std::tie(st, body) = upload("/api/modpack/import", "", "", "");
  EXPECT_EQ(st, 400);
  EXPECT_EQ(body["msg"], "未收到整合包文件");

  // The upload itself is accepted; bad contents show only as the task's error. Just the start of
  // the message is compared, since a detail follows it.
  Json end = importPack("not a zip at all");
  EXPECT_EQ(end["status"], "failed");
  EXPECT_EQ(end["error"].get<std::string>().rfind("不是有效的整合包 zip：", 0), 0u);

  // A broken Modrinth index falls back to a valid manifest.
  hosts->addCurseForgeFile(12, 34, "jar");
  // The entry with fileID 0 is skipped and not counted as a failure, so the task ends as done with
  // one file.
  end = importPack(
      pack({{"modrinth.index.json", "{"},
            {"manifest.json", R"({"files": [{"projectID": 12, "fileID": 34}, {"projectID": 5, "fileID": 0}]})"}}));
  EXPECT_EQ(end["status"], "done") << end.dump();
  EXPECT_EQ(readFile((game / "mods/12-34.jar").string()).value(), "jar");

  // A slow download keeps the task running for the second upload.
  world.addFault("/data/slow.jar", fakeworld::Fault{{}, 1500});
  std::string url = hosts->addModrinthFile("slow.jar", "x");
  Json index{{"files", {{{"path", "mods/slow.jar"}, {"downloads", {url}}}}}};
  auto [st1, b1] = upload("/api/modpack/import", "file", "a.mrpack", pack({{"modrinth.index.json", index.dump()}}));
  ASSERT_EQ(st1, 200);
  // Sent while the first import waits out the 1.5 second delay, so it meets a running task. That
  // task must then end undisturbed.
  auto [st2, b2] = upload("/api/modpack/import", "file", "a.mrpack", pack({{"modrinth.index.json", index.dump()}}));
  EXPECT_EQ(st2, 409);
  EXPECT_EQ(b2["msg"], "已有任务在进行");
  EXPECT_EQ(waitTaskEnd()["status"], "done");
}

TEST_F(ModpackApi, PackAddressesNeverReachThisMachineOrItsNetwork) {
  // Being signed in is the witness: two of the addresses below lead to the logout route, and the
  // account is looked up at the end.
  ASSERT_EQ(launcher->post("/api/account/offline", Json{{"name", "Steve"}}).first, 200);
  const std::string home = strf("127.0.0.1:%d", launcher->port());
  // Through a redirect from a trusted host, too.
  world.handle("/lead-home", [&](const fakeworld::Request&, fakeworld::Response& res) {
    res.status = 302;
    res.headers.emplace_back("Location", "http://" + home + "/api/account/logout");
  });
  std::string good = hosts->addModrinthFile("good.jar", "good");
  // One entry each for IPv4 loopback, IPv6 loopback, a private network and a redirect, then one
  // good file to show that the rest of the pack still arrives.
  Json index{{"files",
              {{{"path", "mods/a.jar"}, {"downloads", {"http://" + home + "/api/account/logout"}}},
               {{"path", "mods/b.jar"}, {"downloads", {strf("http://[::1]:%d/api/stop", launcher->port())}}},
               {{"path", "mods/c.jar"}, {"downloads", {"http://10.0.0.1/x.jar"}}},
               {{"path", "mods/d.jar"}, {"downloads", {world.baseURL() + "/lead-home"}}},
               {{"path", "mods/good.jar"}, {"downloads", {good}}}}}};
  Json end = importPack(pack({{"modrinth.index.json", index.dump()}}));
  EXPECT_EQ(end["error"], "导入完成，但有 4 个模组下载失败") << end.dump();
  EXPECT_EQ(readFile((game / "mods/good.jar").string()).value(), "good");
  for (const char* f : {"a.jar", "b.jar", "c.jar", "d.jar"}) EXPECT_FALSE(fs::exists(game / "mods" / f)) << f;
  // Still signed in: the launcher never called itself.
  EXPECT_EQ(launcher->get("/api/account").second["account"]["name"], "Steve");
  auto queued = errors();
  ASSERT_EQ(queued.size(), 4u);
  for (const auto& e : queued) EXPECT_NE(e.find("拒绝"), std::string::npos) << e;
  // Refused at once, never tried again.
  EXPECT_EQ(world.countRequests("/lead-home"), 1u);
}

// What a kill leaves: every writer works under a name aside, so the next
// start finds only leftovers it can remove, and tells once of the cut task.
TEST_F(ModpackApi, AKillMidImportLeavesNothingHalfWrittenAndIsToldOnce) {
  Json index{{"files", Json::array()}};
  for (int i = 0; i < 6; i++) {
    std::string url = hosts->addModrinthFile(strf("slow%d.jar", i), std::string(4096, 'x'));
    world.addFault(strf("/data/slow%d.jar", i), fakeworld::Fault{{}, 3000});
    index["files"].push_back(Json{{"path", strf("mods/slow%d.jar", i)}, {"downloads", {url}}});
  }
  auto [st, body] = upload("/api/modpack/import", "file", "a.mrpack", pack({{"modrinth.index.json", index.dump()}}));
  ASSERT_EQ(st, 200) << body.dump();
  // Each download is held for 3 seconds, so after 300 ms the task is still running when the kill
  // comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // As writers cut short leave them: temporaries beside their targets and a
  // snapshot folder without its rename.
  const fs::path snapshots = game / "snapshots";
  for (const fs::path& p : {game / "backups" / "W_20270105-101010.zip.tmp-3-123456", game / "mods" / "x.jar.part",
                            game / "config" / "opts.toml.tmp-1-42", launcher->dataDir() / "settings.json.tmp-2-7"}) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "half";
  }
  fs::create_directories(snapshots / "20270105-101010-s.tmp-4-99" / "mods");
  fs::create_directories(game / "versions" / "1.20.1");
  std::ofstream(game / "versions" / "1.20.1" / "1.20.1.jar.part") << "half";

  // The wrapper is needed because an assertion that fails inside the helper leaves only the
  // helper, not this test.
  ASSERT_NO_FATAL_FAILURE(killAndRestart());
  // Walks the whole base folder, so it covers the planted leftovers and those of the cut import
  // alike. Partial files under libraries are exempt.
  for (const auto& e : fs::recursive_directory_iterator(launcher->base())) {
    std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << e.path();
    if (e.path().string().find("/libraries/") == std::string::npos) {
      EXPECT_FALSE(name.ends_with(".part")) << e.path();
    }
  }
  EXPECT_EQ(launcher->get("/api/snapshots").second["list"], Json::array());
  auto told = errors();
  ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
  EXPECT_EQ(told[0], "上次的任务「导入整合包」未完成：启动器在它进行时退出了，已写入的文件可能不完整");
  // Once: the next start has nothing to tell.
  ASSERT_NO_FATAL_FAILURE(killAndRestart());
  EXPECT_TRUE(errors().empty());
}

}  // namespace
