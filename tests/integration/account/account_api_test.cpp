// Accounts through the launcher's API: against the real account server,
// against fakeworld's services for the Microsoft chain, and the checks that
// no credential ever leaves and no slow service holds up the page.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "fakeworld/testgame.h"
#include "fixture.h"
#include "support/events.h"

// Set ahead of the include below so that the header already sees it. The path is made by joining
// adjacent string literals, so TOVRA_BINARY_DIR must itself be a string literal.
#define ACCOUNT_SERVER_EXE TOVRA_BINARY_DIR "/tovra-account-server"
#include "account-server/tests/server_process.h"

namespace {

using accountapi::FakeworldAccounts;
using testsupport::EventLog;
using testsupport::Launcher;
using testsupport::LauncherOptions;

using testsupport::slurp;
using testsupport::waitUntil;

// ---- the real account server ----

TEST(AccountServerApi, RegisterSignInVerifyRevokeWrongPasswordAndRateLimit) {
  // Declared before the launcher, and so destroyed after it: the launcher never outlives the
  // server it talks to.
  ServerProcess server;
  ASSERT_TRUE(server.start());
  std::string url = "http://127.0.0.1:" + std::to_string(server.port());
  LauncherOptions o;
  o.env["TOVRA_URL_ACCOUNT"] = url;
  o.env["TOVRA_TEST_ACCOUNT_TICK_MS"] = "300";
  Launcher l(o);
  ASSERT_TRUE(l.start());

  // The keys come in mixed case, and the 200 below shows that the route matches them without
  // regard to case.
  auto [st, reg] = l.post("/api/account/register",
                          Json{{"Username", "alice"}, {"PASSWORD", "secret12"}, {"email", "alice@example.org"}});
  ASSERT_EQ(st, 200) << reg;
  EXPECT_EQ(reg["account"]["name"], "alice");
  EXPECT_EQ(reg["account"]["mode"], "online");
  // The key stays in the reply with an empty value, so the page learns that the field exists but
  // gets no token.
  EXPECT_EQ(reg["account"]["token"], "");
  EXPECT_EQ(reg["account"]["email"], "alice@example.org");
  EXPECT_EQ(reg["account"]["server"], url);
  // 36 characters is the hyphenated form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(reg["account"]["uuid"].get<std::string>().size(), 36u);

  auto again = l.post("/api/account/register", Json{{"username", "alice"}, {"password", "secret12"}});
  EXPECT_EQ(again.first, 400);
  EXPECT_EQ(again.second["msg"], "用户名已被注册");

  EXPECT_EQ(l.post("/api/account/verify").second["ok"], true);
  // The job's heartbeat reaches the server: the user counts as active.
  ASSERT_TRUE(waitUntil([&] { return server.get("/api/launcher/status").body.value("online", 0) == 1; }));

  // A failed sign-in must leave the current account alone. The whole body is compared, so a stray
  // extra field in the refusal would fail here too.
  auto wrong = l.post("/api/account/login", Json{{"username", "alice"}, {"password", "nope-nope"}});
  EXPECT_EQ(wrong.first, 400);
  EXPECT_EQ(wrong.second, (Json{{"ok", false}, {"msg", "用户名或密码错误"}}));
  EXPECT_EQ(l.get("/api/account").second["account"]["name"], "alice");  // still signed in

  // The user name is matched without regard to case as well: ALICE signs in to the account
  // registered as alice.
  auto in = l.post("/api/account/login", Json{{"username", "ALICE"}, {"password", "secret12"}});
  ASSERT_EQ(in.first, 200) << in.second;
  EXPECT_EQ(in.second["account"]["online"], true);
  Json notice = l.get("/api/state").second["notice"];
  EXPECT_EQ(notice["source"], "ECS 账户服务");
  EXPECT_EQ(notice["online"], true);

  // A sign-in elsewhere revokes the launcher's token.
  ASSERT_EQ(server.post("/api/launcher/login", Json{{"username", "alice"}, {"password", "secret12"}}).status, 200);
  // The account is not dropped when its token is refused: it keeps its name and turns to online
  // false, so the page can still say who has to sign in again.
  Json v = l.post("/api/account/verify").second;
  EXPECT_EQ(v["ok"], false);
  EXPECT_EQ(v["msg"], "凭据已失效，请重新登录");
  EXPECT_EQ(v["account"]["online"], false);
  EXPECT_EQ(v["account"]["name"], "alice");

  // After five wrong passwords even the right one is refused, which sets the lock apart from an
  // ordinary wrong password. This comes after the other sign-ins because alice cannot sign in from
  // here on.
  for (int i = 0; i < 5; i++) l.post("/api/account/login", Json{{"username", "alice"}, {"password", "wrong-one"}});
  auto locked = l.post("/api/account/login", Json{{"username", "alice"}, {"password", "secret12"}});
  EXPECT_EQ(locked.first, 400);
  // rfind with position 0 is a prefix test, so the text after the prefix may vary.
  EXPECT_EQ(locked.second["msg"].get<std::string>().rfind("登录失败次数过多", 0), 0u) << locked.second;

  // The trailing slash on the address must do no harm. One user is expected, since the refused
  // second registration must not have added another.
  Json probe = l.post("/api/probe", Json{{"url", url + "/"}}).second;
  EXPECT_EQ(probe["ok"], true);
  EXPECT_EQ(probe["users"], 1);
  EXPECT_EQ(probe["name"], "刷 TOVRA 账户服务");
}

// ---- fakeworld ----

TEST_F(FakeworldAccounts, NoCredentialReachesTheLogARepliesOrAnEvent) {
  // The launcher has to run before the event log can connect to its port, and the log has to
  // listen before the first sign-in so that the early account events are caught.
  startLauncher();
  EventLog ev(launcher->port());
  server->addUser("bob", "pass-word-1", "0a1b2c3d4e5f60718293a4b5c6d7e8f9");

  ASSERT_EQ(call("/api/account/register", Json{{"username", "carol"}, {"password", "carol-pass-1"}})["ok"], true);
  ASSERT_EQ(call("/api/account/verify")["ok"], true);
  ASSERT_EQ(call("/api/account/login", Json{{"username", "bob"}, {"password", "pass-word-1"}})["ok"], true);
  ASSERT_EQ(call("/api/account/verify")["ok"], true);
  // Nothing is asserted on these calls. They are made so that whatever they log or emit becomes
  // part of the text searched below.
  call("/api/notice");
  call("/api/state");
  call("/api/account");

  Json state = msSignIn();
  ASSERT_EQ(state["status"], "ok") << state;
  EXPECT_EQ(state["account"]["mode"], "microsoft");
  ASSERT_EQ(call("/api/account/microsoft/refresh")["ok"], true);
  EXPECT_EQ(ms->refreshGrants(), 1u);
  call("/api/state");
  call("/api/account");
  // Verifying while the Microsoft account is current gives its token a chance to go to the account
  // server, which the loop over the requests would notice.
  call("/api/account/verify");
  ASSERT_EQ(call("/api/account/offline", Json{{"name", "Steve"}})["ok"], true);
  call("/api/state");
  // Events arrive on their own time. Without this wait the search could pass merely because the
  // events were not in yet.
  ASSERT_TRUE(ev.waitFor([&] { return ev.named("account").size() >= 8; }));
  // This goes straight to the launcher, so the body is added by hand to the text that is searched.
  replies += launcher->get("/api/logs").second.dump();

  std::vector<std::string> secrets = server->issuedTokens();
  for (const auto& s : ms->issuedSecrets()) secrets.push_back(s);
  secrets.push_back(jStr(ms->deviceCodeReply(), "device_code"));
  for (const std::string pw : {"pass-word-1", "carol-pass-1"}) secrets.push_back(pw);
  // Guards against an empty pass: with no secrets collected, the loops below would check nothing
  // and succeed.
  ASSERT_GE(secrets.size(), 10u);

  std::string events;
  for (const char* name : {"account", "notice", "log"})
    for (const auto& e : ev.named(name)) events += e.data.dump();
  std::string logFile = slurp(launcher->dataDir() / "tovra.log");
  // An empty log would hold no secret either. These two messages prove that the text searched
  // really covers both sign-ins.
  ASSERT_NE(logFile.find("正版登录成功"), std::string::npos);
  ASSERT_NE(logFile.find("账户登录成功：bob"), std::string::npos);
  std::string accountFile = slurp(launcher->dataDir() / "account.json");
  for (const auto& s : secrets) {
    EXPECT_EQ(replies.find(s), std::string::npos) << s;
    EXPECT_EQ(events.find(s), std::string::npos) << s;
    EXPECT_EQ(logFile.find(s), std::string::npos) << s;
    EXPECT_EQ(launcher->output().find(s), std::string::npos) << s;
  }
  // Each token went only to the service that issued it.
  for (const auto& r : world.requests()) {
    // The path decides who owns a request: under /api/launcher/ it is the account server's and may
    // carry no Microsoft secret, while elsewhere no account server token may show up in the header
    // or the body.
    if (r.path.rfind("/api/launcher/", 0) == 0) {
      for (const auto& s : ms->issuedSecrets()) EXPECT_EQ(r.authorization.find(s), std::string::npos) << r.path;
    } else {
      for (const auto& s : server->issuedTokens()) {
        EXPECT_EQ(r.authorization.find(s), std::string::npos) << r.path;
        EXPECT_EQ(r.body.find(s), std::string::npos) << r.path;
      }
    }
  }
}

TEST_F(FakeworldAccounts, HangingServicesDelayNeitherTheStateNorTheAccountRoutes) {
  // The hangs are set before the launcher starts, because it asks for the notice by itself; the
  // wait below sees that request without the test having sent one.
  for (const char* p : {"/api/launcher/notice", "/api/launcher/login", "/api/launcher/heartbeat"})
    server->script().hang(p, true);
  ms->script().hang("/oauth20_connect.srf", true);
  startLauncher({{"TOVRA_TEST_ACCOUNT_TICK_MS", "200"}});
  ASSERT_TRUE(waitUntil([&] { return server->script().arrivals("/api/launcher/notice") >= 1; }));
  // Each post blocks until its service answers, so it runs on a thread of its own with a client of
  // its own.
  std::thread signIn([&] {
    auto c = launcher->client();
    c.Post("/api/account/login", R"({"username": "bob", "password": "pw"})", "application/json");
  });
  std::thread msStart([&] {
    auto c = launcher->client();
    c.Post("/api/account/microsoft/start", "{}", "application/json");
  });
  // Both requests must have reached their services before the reads start, or the reads would
  // prove nothing about a busy launcher.
  ASSERT_TRUE(waitUntil([&] {
    return server->script().arrivals("/api/launcher/login") == 1 && ms->script().arrivals("/oauth20_connect.srf") == 1;
  }));
  // While all of them wait on the services, the page's own reads answer.
  for (const char* path : {"/api/state", "/api/account", "/api/account/microsoft/state", "/api/ping"}) {
    auto c = launcher->client();
    // The limit of five seconds turns a blocked route into a failed check instead of a test that
    // never ends.
    c.set_read_timeout(5, 0);
    auto r = c.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
  }
  // Released before the joins, since each thread returns only when its own request has been
  // answered.
  server->script().release();
  ms->script().release();
  signIn.join();
  msStart.join();
}

TEST_F(FakeworldAccounts, SignOutRevokesTheTokenOnTheServerButWaitsOnItOnlySoLong) {
  startLauncher({{"TOVRA_TEST_SIGN_OUT_MS", "500"}});
  server->addUser("bob", "pass-word-1", "0a1b2c3d4e5f60718293a4b5c6d7e8f9");
  const std::string logout = "/api/launcher/logout";
  // EXPECT_ is used here because the lambda returns a value, and ASSERT_ works only in functions
  // returning void. The result is the token the server now holds for bob, for comparison with what
  // the sign-out revokes.
  auto signIn = [&] {
    EXPECT_EQ(call("/api/account/login", Json{{"username", "bob"}, {"password", "pass-word-1"}})["ok"], true);
    return server->tokenOf("bob");
  };
  auto signedIn = [&] { return launcher->get("/api/account").second["account"].value("name", ""); };

  std::string token = signIn();
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(call("/api/account/logout"), (Json{{"ok", true}}));
  // The whole list is compared, so exactly one token was revoked and it was the one just issued.
  EXPECT_EQ(server->signedOutTokens(), std::vector<std::string>{token});
  EXPECT_EQ(server->tokenOf("bob"), "");
  EXPECT_EQ(signedIn(), "");

  // Offline and Microsoft accounts have nothing to revoke there.
  ASSERT_EQ(call("/api/account/offline", Json{{"name", "Steve"}})["ok"], true);
  EXPECT_EQ(call("/api/account/logout")["ok"], true);
  ASSERT_EQ(msSignIn()["status"], "ok");
  EXPECT_EQ(call("/api/account/logout")["ok"], true);
  // Three sign-outs so far but one arrival: the offline and the Microsoft one never contacted the
  // account server.
  EXPECT_EQ(server->script().arrivals(logout), 1u);
  EXPECT_EQ(signedIn(), "");

  // A server that hangs or refuses: signed out here all the same, within
  // the wait (500 ms here, 3 s by default, 12 s for other exchanges).
  std::vector<std::string> tokens{token};
  for (bool hangs : {true, false}) {
    std::string again = signIn();
    tokens.push_back(again);
    if (hangs)
      server->script().hang(logout, true);
    else
      server->script().queue(logout, fakeworld::Canned{503, "{}"});
    // The server still hangs (it is released below): the sign-out ended on its own time-out.
    EXPECT_EQ(call("/api/account/logout")["ok"], true) << hangs;
    EXPECT_EQ(signedIn(), "") << hangs;
    // The count runs on from the first sign-out: 1, then 2 with the hanging server, then 3 with
    // the 503. A retry by then would push it higher.
    EXPECT_EQ(server->script().arrivals(logout), hangs ? 2u : 3u);
    // Ends the hang before the next round, whose sign-out has to get the queued 503 rather than be
    // held.
    server->script().release();
  }
  std::string log = slurp(launcher->dataDir() / "tovra.log");
  EXPECT_NE(log.find("服务器端未确认退出"), std::string::npos) << log;
  for (const auto& t : tokens) {
    EXPECT_EQ(log.find(t), std::string::npos);
    EXPECT_EQ(launcher->output().find(t), std::string::npos);
  }
}

TEST_F(FakeworldAccounts, NoticeFallbackAndTheFirstNoticeEvent) {
  // Queued before the start so that the launcher's own first fetch uses it up; the later call to
  // /api/notice then gets the real notice.
  server->script().queue("/api/launcher/notice", fakeworld::Canned{503, "{}"});
  startLauncher();
  EventLog ev(launcher->port());
  ASSERT_TRUE(waitUntil([&] { return launcher->get("/api/state").second["notice"]["ts"] != 0; }));
  Json n = launcher->get("/api/state").second["notice"];
  EXPECT_EQ(n["notice"], "账户服务器当前不可达，已运行在本地离线模式：下载与启动功能不受影响。");
  EXPECT_EQ(n["source"], "本地");
  EXPECT_EQ(n["online"], false);
  Json fresh = call("/api/notice");
  EXPECT_EQ(fresh["notice"], "fakeworld 公告");
  EXPECT_EQ(fresh["online"], true);
  // The route replies with the bare notice, without an ok field, which is why it can be compared
  // whole with the one in the state.
  EXPECT_FALSE(fresh.contains("ok"));
  EXPECT_EQ(launcher->get("/api/state").second["notice"], fresh);
}

TEST_F(FakeworldAccounts, MicrosoftRoutesAsTable) {
  startLauncher();
  // The Microsoft sign-in succeeds but the account owns no game: the flow ends as nojava, not as
  // an error, and the account is still kept under its gamer tag.
  ms->setNoJava(true);
  Json state = msSignIn();
  EXPECT_EQ(state["status"], "nojava");
  EXPECT_EQ(state["account"]["name"], ms->gamerTag());
  EXPECT_EQ(state["account"].value("javaOwned", false), false);
  EXPECT_FALSE(state.contains("deviceCode"));
  // Renewal of an account without Java is nothing to do.
  EXPECT_EQ(call("/api/account/microsoft/refresh")["ok"], true);

  Json reply = ms->deviceCodeReply();
  // A long polling interval keeps the flow pending while it is started twice and cancelled.
  reply["interval"] = 100;
  ms->setDeviceCodeReply(reply);
  Json start = call("/api/account/microsoft/start");
  EXPECT_EQ(start["status"], "pending");
  EXPECT_EQ(start["interval"], 100);
  EXPECT_EQ(call("/api/account/microsoft/start")["userCode"], start["userCode"]);  // the running flow
  EXPECT_EQ(call("/api/account/microsoft/cancel"), (Json{{"ok", true}}));
  EXPECT_EQ(call("/api/account/microsoft/state")["status"], "cancel");

  Json out = call("/api/account/microsoft/logout");
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["account"]["mode"], "offline");
  EXPECT_EQ(out["account"]["name"], "");
  // The outcome of a flow stays readable after it ends, as with cancel above, until signing out
  // clears it.
  EXPECT_EQ(call("/api/account/microsoft/state")["status"], "");

  ms->script().queue("/oauth20_connect.srf", fakeworld::Canned{400, R"({"error_description": "unauthorized_client"})"});
  auto [code, refused] = launcher->post("/api/account/microsoft/start");
  EXPECT_EQ(code, 400);
  EXPECT_EQ(refused, (Json{{"ok", false}, {"msg", "申请设备码失败：unauthorized_client"}}));
  auto [rcode, noRefresh] = launcher->post("/api/account/microsoft/refresh");
  EXPECT_EQ(rcode, 200);  // an offline account: nothing to renew
}

// ---- a launch renews an expired Microsoft token first ----

TEST_F(FakeworldAccounts, LaunchWithAnExpiredTokenRenewsFirst) {
  const char* java = "/usr/bin/java";
  if (!fs::exists(java)) GTEST_SKIP() << "no Java on this machine";
  fs::path work = testsupport::makeTempDir("tovra-acct-game");
  auto jars = fakeworld::buildTestGame(work.string());
  // Removed before the result is checked, so a failed build leaves no folder behind. The jars are
  // used after this, so they must not depend on the folder.
  fs::remove_all(work);
  ASSERT_TRUE(jars.ok()) << jars.msg();
  fakeworld::GameOptions small;
  small.releases = 1;
  small.snapshots = 0;
  small.libraries = 1;
  small.assets = 2;
  fakeworld::Game game(world, small);
  fakeworld::addTestGameVersion(game, "acct-test-1", jars->client);
  startLauncher();
  ASSERT_EQ(launcher->post("/api/install", Json{{"id", "acct-test-1"}}).first, 200);
  // The install request returns while the task still runs, so its status is polled. Leaving
  // "running" can also mean failure, hence the separate check for "done".
  ASSERT_TRUE(waitUntil(
      [&] {
        Json t = launcher->get("/api/tasks").second["task"];
        return t.is_object() && t.value("status", "") != "running";
      },
      60000));
  ASSERT_EQ(launcher->get("/api/tasks").second["task"]["status"], "done");

  ms->setMinecraftExpiresIn(30);  // stored as already expired (30 s − 60 s)
  ASSERT_EQ(msSignIn()["status"], "ok");
  EXPECT_EQ(ms->refreshGrants(), 0u);
  // Raised only after the sign-in, so that the long lifetime can belong to the renewed token
  // alone.
  ms->setMinecraftExpiresIn(86400);
  EventLog ev(launcher->port());
  auto [status, reply] =
      launcher->post("/api/launch", Json{{"version", "acct-test-1"}, {"java", java}, {"memory", 256}});
  ASSERT_EQ(status, 200) << reply;
  // Counted as soon as the launch has answered: the renewal is part of the launch, and it happens
  // once.
  EXPECT_EQ(ms->refreshGrants(), 1u);
  Json account = launcher->get("/api/account").second["account"];
  // The token from the sign-in was stored as expired some 30 s ago, while the renewed one lasts
  // about 86400 − 60 = 86340 s. An hour ahead of now tells the two apart.
  EXPECT_GT(account["expiresAt"].get<int64_t>(), static_cast<int64_t>(std::time(nullptr)) + 3600);
  // The game got a token, masked even in its own output as it reaches the page.
  ASSERT_TRUE(ev.waitFor(
      [&] {
        for (const auto& l : ev.gameLines())
          if (l.find("|--accessToken|***|") != std::string::npos) return true;
        return false;
      },
      20))
      << ::testing::PrintToString(ev.gameLines());
  std::string events;
  for (const auto& e : ev.named("log")) events += e.data.dump();
  for (const auto& s : ms->issuedSecrets()) EXPECT_EQ(events.find(s), std::string::npos) << s;
  for (const auto& s : ms->issuedSecrets()) EXPECT_EQ(reply.dump().find(s), std::string::npos) << s;
  // The command still shows the flag, so the checks above did not pass just because the argument
  // was left out.
  EXPECT_NE(reply["command"].get<std::string>().find("--accessToken"), std::string::npos);
  launcher->post("/api/stop");
}

}  // namespace
