// The saves, skins, snapshot, template, cleanup and pack routes over HTTP.
#include <gtest/gtest.h>

#include <fstream>

#include "support/launcher.h"

namespace {

namespace fs = std::filesystem;

// One launcher and one game folder serve the whole suite, so files written by a test are still
// there for the next. Checks that count entries, such as the single save or the single snapshot,
// depend on no other test adding to the same list.
class UserdataApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    launcher = new testsupport::Launcher();
    ASSERT_TRUE(launcher->start()) << launcher->output();
    gameDir = launcher->get("/api/state").second["settings"]["gameDir"].get<std::string>();
  }
  static void TearDownTestSuite() {
    delete launcher;
    launcher = nullptr;
  }
  // Writes a file with its parent folders. The stream is a temporary, so the data is flushed and
  // closed before the next request can read it.
  static void put(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
  static inline testsupport::Launcher* launcher = nullptr;
  static inline std::string gameDir;
};

// The eight-byte PNG signature followed by text. It is no decodable image, yet the upload accepts
// it, so these tests rely on the signature and not on valid picture data.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

// Sends every name to every route, 42 requests in all, and expects each to be refused without
// touching the disk. The names cover a parent folder, nested paths with both kinds of slash, a
// component longer than the 255 bytes common Linux file systems allow, a Windows device name, an
// absolute path and the empty string.
TEST_F(UserdataApi, HostileNamesPerRoute) {
  fs::path game(gameDir);
  put(game / "saves" / "W" / "level.dat", "w");
  // A file one level above the game folder. It must still exist at the end, which shows that no
  // delete climbed out.
  put(game.parent_path() / "level.dat", "outside");
  const std::vector<std::string> names{"..", "a/b", "..\\..\\x", std::string(300, 'a'), "CON", "/etc", ""};
  struct Route {
    const char* path;
    const char* key;
    int status;
    const char* msg;  // empty: only the status is checked
  } routes[] = {
      {"/api/saves/backup", "name", 500, "file does not exist"},
      {"/api/saves/delete", "name", 500, "file does not exist"},
      {"/api/snapshots/restore", "id", 500, ""},
      {"/api/snapshots/delete", "id", 500, "快照不存在"},
      {"/api/templates/apply", "name", 500, "模板不存在"},
      {"/api/templates/delete", "name", 500, "模板不存在"},
  };
  for (const auto& r : routes) {
    for (const auto& n : names) {
      auto [status, body] = launcher->post(r.path, Json{{r.key, n}});
      EXPECT_EQ(status, r.status) << r.path << " " << n;
      EXPECT_EQ(body["ok"], false) << r.path << " " << n;
      if (*r.msg) {
        EXPECT_EQ(body["msg"], r.msg) << r.path << " " << n;
      }
    }
  }
  EXPECT_TRUE(fs::exists(game.parent_path() / "level.dat"));
  EXPECT_TRUE(fs::exists(game / "saves" / "W" / "level.dat"));
  // A refused backup must not even create the backups folder.
  EXPECT_FALSE(fs::exists(game / "backups"));
  auto [st, saves] = launcher->get("/api/saves");
  EXPECT_EQ(st, 200);
  // The real save is still the only one listed, so no hostile name created another.
  ASSERT_EQ(saves["list"].size(), 1u);
  EXPECT_EQ(saves["list"][0]["name"], "W");
}

// Follows one skin from upload through preview to selection. The raw client is used because these
// requests need multipart bodies and the preview returns image bytes instead of JSON.
TEST_F(UserdataApi, SkinUploadPreviewAndSet) {
  auto c = launcher->client();
  httplib::MultipartFormDataItems none{{"other", "x", "", ""}};
  auto missing = c.Post("/api/skins/upload", none);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  EXPECT_EQ(Json::parse(missing->body)["msg"], "未收到文件");

  // The declared type is image/gif and the content begins like a GIF; the reply has to say that a
  // PNG is required.
  httplib::MultipartFormDataItems bad{{"file", "GIF89a", "a.gif", "image/gif"}};
  auto refused = c.Post("/api/skins/upload?player=a", bad);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(Json::parse(refused->body)["msg"], "皮肤必须是 PNG 图片");

  httplib::MultipartFormDataItems good{{"file", kPng, "Steve.png", "image/png"}};
  auto up = c.Post("/api/skins/upload", good);
  ASSERT_TRUE(up);
  ASSERT_EQ(up->status, 200) << up->body;
  Json j = Json::parse(up->body);
  // The dot of the uploaded name becomes an underscore and .png is added: Steve.png is stored as
  // Steve_png.png. Later requests must use the stored name.
  EXPECT_EQ(j["file"], "Steve_png.png");
  // The uploaded skin becomes the current one without a call to the set route.
  EXPECT_EQ(j["list"][0]["current"], true);

  auto img = c.Get("/api/skins/preview?file=Steve_png.png");
  ASSERT_TRUE(img);
  EXPECT_EQ(img->status, 200);
  EXPECT_EQ(img->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(img->body, kPng);
  for (const char* f : {"..%5Csettings.json", "../settings.json", "%2Fetc%2Fpasswd", "missing.png"}) {
    auto r = c.Get((std::string("/api/skins/preview?file=") + f).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << f;
    // Only the first 18 characters, the length of the expected text, are compared, so a trailing
    // newline does not matter.
    EXPECT_EQ(r->body.substr(0, 18), "404 page not found") << f;
  }
  // The set route accepts a name that is not in the list: the uploaded skin stops being current
  // and the given name is reported back as it was sent.
  auto [st, set] = launcher->post("/api/skins/set", Json{{"file", "nope.png"}});
  EXPECT_EQ(st, 200);
  EXPECT_EQ(set["list"][0]["current"], false);
  EXPECT_EQ(launcher->get("/api/skins").second["current"], "nope.png");
}

TEST_F(UserdataApi, SnapshotTemplateAndCleanupReplies) {
  put(fs::path(gameDir) / "mods" / "a.jar", "a");
  auto [st, created] = launcher->post("/api/snapshots/create", Json{{"name", "测试快照"}});
  ASSERT_EQ(st, 200) << created.dump();
  EXPECT_EQ(created["meta"]["name"], "测试快照");
  std::string id = created["meta"]["id"];
  // The id carries the display name after a dash, so non-ASCII text has to survive in it and come
  // back intact in the restore and delete requests.
  EXPECT_NE(id.find("-测试快照"), std::string::npos);
  auto [st2, restored] = launcher->post("/api/snapshots/restore", Json{{"id", id}});
  EXPECT_EQ(st2, 200);
  EXPECT_EQ(restored["restored"], 1);
  // Restoring adds no snapshot of its own; the list still holds just the one created above.
  EXPECT_EQ(launcher->get("/api/snapshots").second["list"].size(), 1u);
  EXPECT_EQ(launcher->post("/api/snapshots/delete", Json{{"id", id}}).first, 200);

  auto [st3, saved] = launcher->post("/api/templates/save", Json{{"name", "Low End"}, {"threads", 8}});
  EXPECT_EQ(st3, 200);
  EXPECT_EQ(saved["list"][0]["threads"], 8);
  // A name made of spaces counts as empty.
  EXPECT_EQ(launcher->post("/api/templates/save", Json{{"name", "  "}}).second["msg"], "模板名不能为空");
  auto [st4, applied] = launcher->post("/api/templates/apply", Json{{"name", "Low End"}});
  EXPECT_EQ(st4, 200);
  EXPECT_TRUE(applied["applied"].is_array());

  auto [st5, scan] = launcher->get("/api/cleanup/scan");
  EXPECT_EQ(st5, 200);
  // With nothing to clean, items is null and not an empty array, while total is still a number.
  EXPECT_TRUE(scan["items"].is_null());
  EXPECT_EQ(scan["total"], 0);
  auto [st6, clean] = launcher->post("/api/cleanup");
  EXPECT_EQ(st6, 200);
  EXPECT_EQ(clean["count"], 0);
  EXPECT_EQ(launcher->post("/api/cache/clear").first, 200);
}

// Exports the game folder's settings under a password, deletes a file and expects the import to
// bring it back.
TEST_F(UserdataApi, PackExportThenImport) {
  put(fs::path(gameDir) / "config" / "x.toml", "x=1");
  auto c = launcher->client();
  // The password is six characters as sent but two once the spaces around it are trimmed, which is
  // below the minimum of four.
  auto shortPw = c.Post("/api/pack/export", R"({"password":"  ab  "})", "application/json");
  ASSERT_TRUE(shortPw);
  EXPECT_EQ(shortPw->status, 500);
  EXPECT_EQ(Json::parse(shortPw->body)["msg"], "密码至少 4 位");

  auto pack = c.Post("/api/pack/export", R"({"password":"secret"})", "application/json");
  ASSERT_TRUE(pack);
  ASSERT_EQ(pack->status, 200);
  EXPECT_EQ(pack->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(pack->get_header_value("Content-Disposition"), "attachment; filename=\"tovra-pack.tovrapack\"");
  // Removed so that the last check can pass only if the import wrote the file again.
  fs::remove(fs::path(gameDir) / "config" / "x.toml");

  auto noFile = c.Post("/api/pack/import", httplib::MultipartFormDataItems{{"password", "secret", "", ""}});
  ASSERT_TRUE(noFile);
  EXPECT_EQ(noFile->status, 400);
  EXPECT_EQ(Json::parse(noFile->body)["msg"], "未收到包文件");

  // The password differs only in the case of its first letter, so it has to match exactly. Here it
  // travels as a form part; the successful import below passes it in the query, so both ways are
  // covered.
  auto wrong = c.Post("/api/pack/import", httplib::MultipartFormDataItems{{"file", pack->body, "p.tovrapack", ""},
                                                                          {"password", "Secret", "", ""}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 500);
  EXPECT_EQ(Json::parse(wrong->body)["msg"], "密码错误或文件损坏");

  auto ok = c.Post("/api/pack/import?password=secret",
                   httplib::MultipartFormDataItems{{"file", pack->body, "p.tovrapack", ""}});
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->status, 200) << ok->body;
  // A lower bound, because the game folder is shared and the pack may hold files of other tests as
  // well.
  EXPECT_GE(Json::parse(ok->body)["result"]["files"].get<int>(), 1);
  std::ifstream in(fs::path(gameDir) / "config" / "x.toml");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x=1");
}

}  // namespace
