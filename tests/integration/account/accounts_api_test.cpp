// Several accounts and third-party servers through the launcher's API, with
// the test game really started: every kind signs in, is switched to and
// plays, and no token is left where it must not be; an instance plays with
// its own account; bad input answers as it should; a hanging server holds up
// nothing and two sign-ins at once keep the list whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "base/cipher.h"
#include "fakeworld/testgame.h"
#include "fakeworld/yggdrasil.h"
#include "fixture.h"
#include "support/events.h"

namespace {

namespace fs = std::filesystem;
using testsupport::EventLog;
using testsupport::Launcher;
using testsupport::LauncherOptions;

// Serves both as the test for whether the game can be built here and as the java named in each
// launch.
constexpr const char* kJava = "/usr/bin/java";
constexpr const char* kVersion = "acct-ygg-1";

using testsupport::slurp;
using testsupport::waitUntil;

// Adds a third-party sign-in server and a startable test game to the account fixture. The jars are
// built once and shared by the suite; the servers, the game and the launcher belong to a single
// test. Tests that play must call publishGame and skip when it returns false.
class AccountsApi : public accountapi::FakeworldAccounts {
 protected:
  // Without Java, or when the build fails, jars stays null. That fails nothing here: publishGame
  // reports it, and the tests that start no game still run.
  static void SetUpTestSuite() {
    if (!fs::exists(kJava)) return;
    fs::path work = testsupport::makeTempDir("tovra-accts-game");
    auto built = fakeworld::buildTestGame(work.string());
    fs::remove_all(work);
    if (built.ok()) jars = new fakeworld::TestGameJars(*built);
  }
  static void TearDownTestSuite() {
    delete jars;
    jars = nullptr;
  }

  // The base goes first because it provides the account server used below. The launcher is left to
  // each test, since one of them needs a setting of its own.
  void SetUp() override {
    FakeworldAccounts::SetUp();
    skins = std::make_unique<fakeworld::YggdrasilServer>(world);
    skins->addUser("alex@example.org", "alex-pass-1", {{"0b1c2d3e4f5061728394a5b6c7d8e9f0", "AlexSkin"}});
    // Bea has two profiles, so her sign-in needs a choice; Alex has one and needs none.
    skins->addUser("bea@example.org", "bea-pass-1",
                   {{"1a2b3c4d5e6f708192a3b4c5d6e7f801", "BeaOne"}, {"2b3c4d5e6f708192a3b4c5d6e7f80912", "BeaTwo"}});
    server->addUser("bob", "pass-word-1", "0a1b2c3d4e5f60718293a4b5c6d7e8f9");
  }
  void TearDown() override {
    // The launcher is still null when a test was skipped before starting it. The game is stopped
    // and held requests are let go before the base takes the rest down.
    if (launcher) launcher->post("/api/stop");
    skins->script().release();
    FakeworldAccounts::TearDown();
  }
  // The test game as a version, its agent as the published authlib-injector.
  bool publishGame() {
    if (!jars) return false;
    game = std::make_unique<fakeworld::Game>(world, fakeworld::GameOptions::oneRelease(1, 2));
    fakeworld::addTestGameVersion(*game, kVersion, jars->client);
    artifacts = std::make_unique<fakeworld::AuthlibArtifacts>(world, jars->agent);
    return true;
  }
  Json get(const std::string& path) {
    auto [status, body] = launcher->get(path);
    // Some tests make calls from several threads, so the shared text is guarded. The lock is taken
    // after the request has returned; otherwise one hanging call would hold up the others.
    std::lock_guard lk(repliesMu);
    replies += body.dump();
    return body;
  }
  // Goes from the install request to a finished task. A failed ASSERT_ leaves only this helper,
  // not the test that called it.
  void install() {
    ASSERT_EQ(post("/api/install", Json{{"id", kVersion}}).first, 200);
    ASSERT_TRUE(waitUntil(
        [&] {
          Json t = get("/api/tasks")["task"];
          return t.is_object() && t.value("status", "") != "running";
        },
        60000));
    ASSERT_EQ(get("/api/tasks")["task"]["status"], "done");
  }
  // Returns the first account with that name, or an empty string when there is none. Ids are
  // looked up anew because the launcher assigns them.
  std::string idOf(const std::string& name) {
    Json list = get("/api/accounts");
    for (const auto& a : list["accounts"])
      if (a["name"] == name) return a["id"];
    return "";
  }
  // Launches, waits for the game to end; the reply.
  Json play() {
    auto [status, reply] = post("/api/launch", Json{{"version", kVersion}, {"java", kJava}, {"memory", 256}});
    EXPECT_EQ(status, 200) << reply;
    // The test game ends by itself. Waiting for that keeps two launches from overlapping when a
    // test plays several times in a row.
    EXPECT_TRUE(waitUntil([&] { return get("/api/game/state")["running"] == false; }));
    return reply;
  }
  void signInYgg(const std::string& user, const std::string& password, const std::string& profile = "") {
    Json body{{"server", skins->address()}, {"username", user}, {"password", password}};
    // The field is sent only when a profile was chosen. The callers pass either a profile's id or
    // its name, and both must work.
    if (!profile.empty()) body["profile"] = profile;
    auto [status, reply] = post("/api/account/yggdrasil/login", body);
    ASSERT_EQ(status, 200) << reply;
    ASSERT_EQ(reply["ok"], true) << reply;
  }
  // The line the agent prints inside the game. It holds the API root and the server's name, so a
  // match proves that the agent was pointed at this very server.
  std::string agentLine() const { return "TESTAGENT api=" + skins->apiRoot() + " server=Fake 皮肤站 side=client"; }

  static fakeworld::TestGameJars* jars;
  std::unique_ptr<fakeworld::YggdrasilServer> skins;
  std::unique_ptr<fakeworld::Game> game;
  std::unique_ptr<fakeworld::AuthlibArtifacts> artifacts;
};

fakeworld::TestGameJars* AccountsApi::jars = nullptr;

// Counts lines, not occurrences: a line that holds the needle twice counts once.
size_t countOf(const std::vector<std::string>& lines, const std::string& needle) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

TEST_F(AccountsApi, EveryKindSignsInSwitchesAndPlaysWithNoTokenLeftAnywhere) {
  if (!publishGame()) GTEST_SKIP() << "no Java or javac on this machine";
  startLauncher();
  EventLog ev(launcher->port());
  install();

  ASSERT_EQ(post("/api/account/offline", Json{{"name", "Steve"}}).second["ok"], true);
  ASSERT_EQ(post("/api/account/login", Json{{"username", "bob"}, {"password", "pass-word-1"}}).second["ok"], true);
  ASSERT_EQ(post("/api/account/microsoft/start").second["ok"], true);
  ASSERT_TRUE(waitUntil([&] { return get("/api/account/microsoft/state")["status"] == "ok"; }));
  // The server is added by its site address, and the reply gives the API root that the launcher
  // found from it.
  auto [added, servers] = post("/api/yggdrasil/servers", Json{{"url", skins->address()}});
  ASSERT_EQ(added, 200) << servers;
  EXPECT_EQ(servers["server"]["root"], skins->apiRoot());
  auto [choose, profiles] =
      post("/api/account/yggdrasil/login",
           Json{{"server", skins->address()}, {"username", "bea@example.org"}, {"password", "bea-pass-1"}});
  EXPECT_EQ(choose, 200);
  // With two profiles and none named, the answer is no error but a 200 with ok false and the
  // profiles to choose from. The sign-in is then repeated with the second one, BeaTwo.
  EXPECT_EQ(profiles["ok"], false);
  ASSERT_EQ(profiles["profiles"].size(), 2u) << profiles;
  signInYgg("bea@example.org", "bea-pass-1", profiles["profiles"][1]["id"]);
  signInYgg("alex@example.org", "alex-pass-1");

  Json list = get("/api/accounts");
  std::vector<std::string> kinds;
  for (const auto& a : list["accounts"])
    kinds.push_back(a["name"].get<std::string>() + ":" + a["mode"].get<std::string>());
  // The list keeps the order of the sign-ins, and the latest one, AlexSkin, is the current
  // account.
  EXPECT_EQ(kinds, (std::vector<std::string>{"Steve:offline", "bob:online", "MsPlayer:microsoft", "BeaTwo:yggdrasil",
                                             "AlexSkin:yggdrasil"}));
  EXPECT_EQ(list["current"], idOf("AlexSkin"));

  // Each plays in turn; the third-party accounts' tokens go stale first, so
  // the launch checks and renews them.
  skins->makeTokensStale();
  std::map<std::string, Json> launched;
  for (const char* who : {"Steve", "bob", "MsPlayer", "BeaTwo", "AlexSkin"}) {
    auto [st, sw] = post("/api/accounts/switch", Json{{"id", idOf(who)}});
    ASSERT_EQ(st, 200) << who << sw;
    EXPECT_EQ(sw["account"]["name"], who);
    EXPECT_EQ(get("/api/state")["accounts"]["play"]["name"], who);
    launched[who] = play();
  }
  EXPECT_EQ(skins->count("refresh"), 1u + 2u);                  // the profile choice, then one renewal each
  EXPECT_EQ(world.countRequests("/artifact/latest.json"), 1u);  // the agent was fetched once

  // The launch passes the server's metadata to the agent in Base64, so the expected argument is
  // built from what the fake server serves.
  std::string prefetched = "-Dauthlibinjector.yggdrasil.prefetched=" + base64Encode(skins->metadata());
  for (const auto& [who, reply] : launched) {
    std::string cmd = reply.value("command", "");
    bool ygg = who == "BeaTwo" || who == "AlexSkin";
    // Comparing with ygg checks both directions: the two third-party accounts must have the
    // agent's arguments and the other three must not.
    EXPECT_EQ(cmd.find(prefetched) != std::string::npos, ygg) << who;
    EXPECT_EQ(cmd.find("-javaagent:") != std::string::npos, ygg) << who;
    EXPECT_NE(cmd.find("--username " + who + " "), std::string::npos) << who;
    // For third-party accounts the reported command keeps the placeholder in place of the token.
    // The line the game prints, checked below, shows that it was really given a value.
    EXPECT_EQ(cmd.find("--accessToken ${auth_access_token} --userType mojang") != std::string::npos, ygg) << cmd;
  }
  ASSERT_TRUE(ev.waitFor([&] { return countOf(ev.gameLines(), agentLine()) == 2; }, 20))
      << ::testing::PrintToString(ev.gameLines());
  // One line for each of the five launches; two of them, BeaTwo and AlexSkin, also ran with the
  // agent and the mojang user type.
  EXPECT_EQ(countOf(ev.gameLines(), "TESTGAME args="), 5u);
  EXPECT_EQ(countOf(ev.gameLines(), "|--accessToken|***|--userType|mojang"), 2u);
  EXPECT_FALSE(ev.named("accounts").empty());

  // No token anywhere: replies, events, the log, the launcher's output, its files.
  std::vector<std::string> secrets = server->issuedTokens();
  for (const auto& s : ms->issuedSecrets()) secrets.push_back(s);
  for (const auto& s : skins->issuedTokens()) secrets.push_back(s);
  for (const char* pw : {"pass-word-1", "bea-pass-1", "alex-pass-1"}) secrets.push_back(pw);
  ASSERT_GE(skins->issuedTokens().size(), 8u);
  std::string events;
  for (const char* name : {"account", "accounts", "notice", "log", "game", "task"})
    for (const auto& e : ev.named(name)) events += e.data.dump();
  // Called for their effect on replies: get adds each body to the text searched below.
  for (const char* path : {"/api/logs", "/api/state", "/api/yggdrasil/servers", "/api/accounts"}) get(path);
  std::string files;
  // The launcher's own files are searched too, so a token kept for the next start must not stand
  // there in plain text.
  for (const char* f : {"tovra.log", "account.json", "accounts.json", "yggdrasil-servers.json", "settings.json"})
    files += slurp(launcher->dataDir() / f);
  ASSERT_NE(files.find("外置登录成功：AlexSkin"), std::string::npos);
  for (const auto& s : secrets) {
    EXPECT_EQ(replies.find(s), std::string::npos) << s;
    EXPECT_EQ(events.find(s), std::string::npos) << s;
    EXPECT_EQ(files.find(s), std::string::npos) << s;
    EXPECT_EQ(launcher->output().find(s), std::string::npos) << s;
  }
  // Each credential went only to the service that issued it.
  auto carries = [](const fakeworld::LoggedRequest& r, const std::vector<std::string>& of) {
    return std::any_of(of.begin(), of.end(), [&](const std::string& s) {
      return r.authorization.find(s) != std::string::npos || r.body.find(s) != std::string::npos ||
             r.query.find(s) != std::string::npos;
    });
  };
  // Each check reads as "not the owner, yet it carries the secret". A heartbeat under
  // /api/launcher/ may hold bob's token, but the same token in a request to the skin site fails.
  // Microsoft secrets may go to neither of the two.
  for (const auto& r : world.requests()) {
    bool skinAuth = r.path.rfind(skins->apiPath() + "/authserver/", 0) == 0;
    bool accountServer = r.path.rfind("/api/launcher/", 0) == 0;
    EXPECT_FALSE(!skinAuth && carries(r, skins->issuedTokens())) << r.path;
    EXPECT_FALSE(!skinAuth && carries(r, {"bea-pass-1", "alex-pass-1"})) << r.path;
    EXPECT_FALSE(!accountServer && carries(r, server->issuedTokens())) << r.path;
    EXPECT_FALSE((skinAuth || accountServer) && carries(r, ms->issuedSecrets())) << r.path;
  }
}

TEST_F(AccountsApi, AnInstancePlaysWithItsOwnAccountUntilThatOneIsRemoved) {
  if (!publishGame()) GTEST_SKIP() << "no Java or javac on this machine";
  startLauncher();
  EventLog ev(launcher->port());
  ASSERT_EQ(post("/api/yggdrasil/servers", Json{{"url", skins->address()}}).first, 200);
  signInYgg("bea@example.org", "bea-pass-1", "BeaTwo");
  // Steve signs in after Bea and so becomes the current account. Only then can the launch show
  // that the instance's own account wins over it.
  ASSERT_EQ(post("/api/account/offline", Json{{"name", "Steve"}}).second["ok"], true);
  ASSERT_EQ(post("/api/instances/create", Json{{"name", "modded"}}).first, 200);
  install();

  const std::string bea = idOf("BeaTwo");
  auto [st, inst] = post("/api/instances/account", Json{{"name", "modded"}, {"account", bea}});
  ASSERT_EQ(st, 200) << inst;
  // Index 1 is the instance just created; the default one comes first.
  EXPECT_EQ(inst["list"][1]["account"], bea);
  Json play1 = get("/api/state")["accounts"]["play"];
  EXPECT_EQ(play1["name"], "BeaTwo");
  EXPECT_EQ(play1["byInstance"], true);
  EXPECT_EQ(get("/api/state")["account"]["name"], "Steve");  // the current account is unchanged
  EXPECT_NE(play().value("command", "").find("--username BeaTwo"), std::string::npos);
  ASSERT_TRUE(ev.waitFor([&] { return countOf(ev.gameLines(), agentLine()) == 1; }, 20));

  // The account it names goes: the instance plays with the current account.
  ASSERT_EQ(post("/api/accounts/remove", Json{{"id", bea}}).first, 200);
  // Removing the account also clears the instance's reference, so no id is left that leads
  // nowhere.
  EXPECT_EQ(get("/api/instances")["list"][1]["account"], "");
  Json play2 = get("/api/state")["accounts"]["play"];
  EXPECT_EQ(play2["name"], "Steve");
  EXPECT_EQ(play2["byInstance"], false);
  std::string cmd = play().value("command", "");
  EXPECT_NE(cmd.find("--username Steve"), std::string::npos);
  EXPECT_EQ(cmd.find("-javaagent:"), std::string::npos);
  // The count covers both launches: one agent line from BeaTwo's game and none from Steve's.
  EXPECT_EQ(countOf(ev.gameLines(), "TESTAGENT"), 1u);
  // Its token was given back to the server that issued it.
  EXPECT_EQ(skins->count("invalidate"), 1u);
}

TEST_F(AccountsApi, RoutesAnswerBadInputAsTable) {
  // A page that answers 200 but is not JSON stands for an address that can be reached and yet is
  // no sign-in server.
  world.handle("/page", [](const fakeworld::Request&, fakeworld::Response& res) {
    res.setText("<!doctype html><p>not a sign-in server</p>", 200, "text/html");
  });
  startLauncher();
  // Leaves one account, one extra instance and one server. The counts at the end rest on this.
  ASSERT_EQ(post("/api/account/offline", Json{{"name", "Steve"}}).second["ok"], true);
  ASSERT_EQ(post("/api/instances/create", Json{{"name", "modded"}}).first, 200);
  ASSERT_EQ(post("/api/yggdrasil/servers", Json{{"url", skins->address()}}).first, 200);
  struct Case {
    std::string path;
    Json body;
    int status;
    std::string msg;  // part of the reply's "msg"
  };
  const std::string site = skins->address();
  // Missing or unfit input gives 400 and an unknown id 404. The web page is the exception: a 200
  // whose body says ok false, so the status alone does not tell success.
  const Case cases[] = {
      {"/api/accounts/switch", Json::object(), 400, "请指定账户"},
      {"/api/accounts/switch", Json{{"id", "nope"}}, 404, "账户不存在"},
      {"/api/accounts/remove", Json{{"id", "nope"}}, 404, "账户不存在"},
      {"/api/yggdrasil/servers", Json{{"url", "ftp://127.0.0.1/skin"}}, 400, "http://"},
      {"/api/yggdrasil/servers", Json{{"url", world.baseURL() + "/page"}}, 200, "不是 JSON"},
      {"/api/yggdrasil/servers/remove", Json{{"root", "http://elsewhere.example"}}, 404, "没有这个"},
      {"/api/account/yggdrasil/login", Json{{"server", site}, {"username", "bea@example.org"}, {"password", "x"}}, 400,
       "账户或密码错误（服务器：Invalid credentials"},
      {"/api/account/yggdrasil/login",
       Json{{"server", "http://elsewhere.example"}, {"username", "a"}, {"password", "b"}}, 400, "请先添加"},
      {"/api/instances/account", Json{{"name", "默认"}, {"account", "x"}}, 400, "默认实例"},
      {"/api/instances/account", Json{{"name", "modded"}, {"account", "nope"}}, 404, "账户不存在"},
  };
  for (const Case& c : cases) {
    auto [status, reply] = post(c.path, c.body);
    EXPECT_EQ(status, c.status) << c.path << " " << c.body << " " << reply;
    EXPECT_EQ(reply["ok"], false) << c.path << " " << reply;
    EXPECT_NE(reply.value("msg", "").find(c.msg), std::string::npos) << c.path << " " << reply;
  }
  // The path exists but takes only POST, so a GET is refused as the wrong method and not as an
  // unknown route.
  EXPECT_EQ(launcher->get("/api/accounts/switch").first, 405);
  // None of the refused requests may have changed anything: still one account and one server.
  EXPECT_EQ(get("/api/accounts")["accounts"].size(), 1u);
  EXPECT_EQ(get("/api/yggdrasil/servers")["servers"].size(), 1u);
}

TEST_F(AccountsApi, AHangingServerHoldsUpNothingAndTwoSignInsAtOnceKeepTheListWhole) {
  // With this short time-out the hung sign-in ends by itself after about 1.5 s, so the join below
  // needs no release of the server.
  startLauncher({{"TOVRA_TEST_YGGDRASIL_TIMEOUT_MS", "1500"}});
  ASSERT_EQ(post("/api/yggdrasil/servers", Json{{"url", skins->address()}}).first, 200);
  const std::string authenticate = skins->apiPath() + "/authserver/authenticate";
  skins->script().hang(authenticate, true);
  // Written by the thread and read only after the join, so it needs no lock.
  std::pair<int, Json> hung;
  std::thread waiting([&] {
    hung = post("/api/account/yggdrasil/login",
                Json{{"server", skins->address()}, {"username", "alex@example.org"}, {"password", "alex-pass-1"}});
  });
  ASSERT_TRUE(waitUntil([&] { return skins->script().arrivals(authenticate) == 1; }));
  for (const char* path : {"/api/state", "/api/accounts", "/api/yggdrasil/servers", "/api/ping"}) {
    auto c = launcher->client();
    // Shorter than the sign-in's 1.5 s: a read stuck behind the hung request would run out of time
    // after 1 s and fail.
    c.set_read_timeout(1, 0);
    auto r = c.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
  }
  waiting.join();
  EXPECT_EQ(hung.first, 400);
  EXPECT_NE(hung.second.value("msg", "").find("无法连接外置登录服务器"), std::string::npos) << hung.second;
  skins->script().release();
  // The sign-in that timed out must not have left a half-made account in the list.
  EXPECT_TRUE(get("/api/accounts")["accounts"].empty());

  // Sign-ins that overlap: two people and one of them twice.
  world.addFault(authenticate, fakeworld::Fault{{}, 300});
  std::vector<std::thread> at;
  std::vector<std::pair<std::string, std::string>> who = {
      {"alex@example.org", "alex-pass-1"}, {"alex@example.org", "alex-pass-1"}, {"bea@example.org", "bea-pass-1"}};
  // The names are captured as copies under new names, since a structured binding cannot be
  // captured directly before C++20.
  for (const auto& [user, pw] : who)
    at.emplace_back([&, user = user, pw = pw] {
      Json body{{"server", skins->address()}, {"username", user}, {"password", pw}};
      // Bea has two profiles, so without a choice her reply would be ok false. BeaOne is given by
      // name here.
      if (user[0] == 'b') body["profile"] = "BeaOne";
      EXPECT_EQ(post("/api/account/yggdrasil/login", body).second["ok"], true) << user;
    });
  for (auto& t : at) t.join();
  Json list = get("/api/accounts");
  // A multiset keeps duplicates: had Alex's two sign-ins made two entries, the names would be
  // AlexSkin twice and BeaOne, and the comparison would fail. A plain set would hide that.
  std::multiset<std::string> names;
  for (const auto& a : list["accounts"]) names.insert(a["name"]);
  EXPECT_EQ(names, (std::multiset<std::string>{"AlexSkin", "BeaOne"}));
  // Which sign-in ended last cannot be foreseen, so no name is expected; the state and the list
  // just have to agree on the current account.
  std::string current = get("/api/state")["account"]["name"];
  EXPECT_EQ(idOf(current), list["current"]);
  // Both files agree with what the launcher shows after a restart.
  std::string base = launcher->base().string();
  // Stopped by hand because make_unique builds the new launcher before the old one is destroyed,
  // and the two must not work on the same folder at once.
  launcher->stop();
  LauncherOptions o;
  o.base = base;
  // The new launcher is not started through the fixture, so the account services have to be
  // pointed at the fake world again here.
  for (const auto& name : fakeworld::accountServiceVariables()) o.env[name] = world.baseURL();
  launcher = std::make_unique<Launcher>(o);
  ASSERT_TRUE(launcher->start());
  // Compares the whole reply, so the order, the ids and the current account must all survive the
  // restart.
  EXPECT_EQ(get("/api/accounts"), list);
}

}  // namespace
