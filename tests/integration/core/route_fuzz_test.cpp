// Every served route against hostile bodies and queries: malformed JSON,
// wrong types, huge strings, deep nesting, many keys, NUL, invalid UTF-8 and
// traversal strings. The launcher must answer each one, stay up, and write
// nothing outside its data and game folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/strings.h"
#include "fakeworld/fakeworld.h"
#include "support/launcher.h"
#include "wiring/routes.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Launcher;
using testsupport::LauncherOptions;

// Returns 22 bodies: seven that are malformed or have an odd shape, one with 50000 keys, seven
// with a hostile string, six with a value of the wrong type and one with invalid UTF-8.
std::vector<std::string> hostileBodies() {
  const std::string escape = "../../../../../../tmp/tovra-fuzz-escape";
  // The string with the NUL needs its explicit length of 3, or it would end after the "a".
  const Json strings[] = {
      escape,
      "..\\..\\..\\tovra-fuzz-escape",
      "/tmp/tovra-fuzz-escape-abs",
      "CON",
      std::string("a\0b", 3),
      std::string(400 * 1024, 'x'),
      "\xef\xbc\x8e\xef\xbc\x8e\xef\xbc\x8f"
      "tovra-fuzz-escape",
  };
  // A value is put under all of these names at once, so a route meets it under whichever of them
  // it reads.
  const char* keys[] = {"id",     "name", "version", "address",  "which", "file",     "path",       "dir",
                        "player", "skin", "url",     "password", "major", "javaPath", "playerName", "memoryMB"};
  std::vector<std::string> out = {"{not json",
                                  "[]",
                                  "null",
                                  "\"text\"",
                                  "123",
                                  "{\"a\":" + std::string(70000, '['),
                                  "{\"a\":" + std::string(70000, '[') + std::string(70000, ']') + "}"};
  std::string many = "{";
  for (int i = 0; i < 50000; i++) many += strf("\"k%d\":%d,", i, i);
  // The loop leaves a comma at the end, which the closing brace overwrites.
  many.back() = '}';
  out.push_back(many);
  for (const Json& v : strings) {
    Json body = Json::object();
    for (const char* k : keys) body[k] = v;
    // Under all 16 keys the 400 KiB string would make a body of over 6 MiB, which the size limit
    // would turn away before the route saw it. Two keys keep it near 800 KiB.
    if (v.get<std::string>().size() > 1000) body = Json{{"name", v}, {"id", v}};
    out.push_back(body.dump());
  }
  for (const Json& wrong : {Json(12), Json::array({1, 2}), Json{{"x", 1}}, Json(true), Json(nullptr), Json(-1e308)}) {
    Json body = Json::object();
    for (const char* k : keys) body[k] = wrong;
    out.push_back(body.dump());
  }
  // Invalid UTF-8 inside a string.
  out.push_back("{\"name\":\"\xff\xfe\xc0\xaf\",\"id\":\"\xed\xa0\x80\",\"which\":\"mods\"}");
  return out;
}

TEST(RouteFuzz, EveryRouteAnswersHostileInputAndNothingLeavesItsFolders) {
  fakeworld::World world;  // an empty world: every outside service answers 404
  ASSERT_TRUE(world.start());
  auto root = testsupport::makeTempDir("fuzz");
  LauncherOptions o;
  o.base = root / "base";
  fs::create_directories(o.base);
  for (const auto& name : fakeworld::gameServiceVariables()) o.env[name] = world.baseURL();
  for (const char* name : {"TOVRA_URL_MODRINTH", "TOVRA_URL_MODRINTH_CDN"}) o.env[name] = world.baseURL();
  Launcher l(o);
  ASSERT_TRUE(l.start()) << l.output();
  auto game = root / "base" / "game";
  ASSERT_EQ(l.post("/api/settings", Json{{"gameDir", game.string()}}).first, 200);

  auto bodies = hostileBodies();
  auto c = l.client();
  c.set_keep_alive(true);
  c.set_read_timeout(20, 0);
  int answered = 0, total = 0;
  for (const auto& path : servedRoutePaths()) {
    // Opens a window / moves the game folder / is an endless stream.
    if (path == "/api/open-dir" || path == "/api/settings" || path == "/api/events") continue;
    for (const auto& body : bodies) {
      total++;
      auto r = c.Post(path.c_str(), body, "application/json");
      if (r && r->status > 0)
        answered++;
      else
        ADD_FAILURE() << path << ": no answer for " << body.substr(0, 80);
    }
    for (const char* q : {"?id=..%2F..%2Fx&which=..%2F..&player=..%2F&name=%00&version=CON",
                          "?which=mods&file=..%2F..%2F..%2Ftmp%2Ftovra-fuzz-escape"}) {
      total++;
      auto r = c.Get((path + q).c_str());
      if (r && r->status > 0) answered++;
    }
  }
  EXPECT_EQ(answered, total);
  // Settings get the same, apart from the game folder (the player may put it anywhere).
  for (const auto& body : bodies) {
    if (body.find("gameDir") != std::string::npos) continue;
    auto r = c.Post("/api/settings", body, "application/json");
    EXPECT_TRUE(r && (r->status == 200 || r->status == 400)) << body.substr(0, 80);
  }
  auto [st, ping] = l.get("/api/ping");
  EXPECT_EQ(st, 200);
  EXPECT_FALSE(l.exited());

  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(root)) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"base"});
  for (const auto& e : fs::directory_iterator(root / "base")) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "刷TOVRA" || name == "game" || name == "launcher-stdout.txt" || name == "launcher-stderr.txt")
        << name;
  }
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_EQ(e.path().filename().string().find("tovra-fuzz-escape"), std::string::npos) << e.path();
  l.stop();
  world.stop();
  fs::remove_all(root);
}

}  // namespace
