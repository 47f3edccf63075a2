// The account-server client against fakeworld: every reply and error text,
// the notice fallback, which requests carry a token.
#include "account/accountserver.h"
#include "fixture.h"

namespace {

using accounttest::WorldFixture;
using fakeworld::Canned;

struct AccountServerClient : WorldFixture {
  // Stores the address exactly as given, spaces and slashes included, so that tests can check how
  // the client trims it.
  void setURL(const std::string& url) {
    app->settings.update([&](Settings& s) { s.AccountURL = url; });
  }
  // Matches the whole path, so a request with a doubled slash is not counted. The result holds
  // copies and stays valid after the world's log is cleared.
  std::vector<fakeworld::LoggedRequest> requestsTo(const std::string& path) {
    std::vector<fakeworld::LoggedRequest> out;
    for (const auto& r : world.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  // The user gets an id without dashes. A failed ASSERT_TRUE only leaves this helper, so the
  // calling test would carry on without an account.
  void signIn(const std::string& name = "alice") {
    server->addUser(name, "secret1", "0a46fc85654be9ab03e7805a8788162e");
    auto r = login(*app, name, "secret1");
    ASSERT_TRUE(r.ok()) << r.msg();
  }
};

// The rows follow the order of the checks. A body that is not a JSON object gives the format error
// with its status, even for 200 and even when it parses, as "[1, 2]" does. A 200 object without a
// text token or a non-empty user name lacks credentials. With another status, msg is shown if it
// is non-empty text; otherwise the generic error names the status, as for 401 with {"msg": 7}.
TEST_F(AccountServerClient, SignInRepliesAsTableLeaveThePreviousAccount) {
  keepOffline();
  struct Case {
    int status;
    std::string body, msg;
  } cases[] = {
      {200, "not json", "服务器返回格式异常（HTTP 200）"},
      {502, "<html>bad gateway</html>", "服务器返回格式异常（HTTP 502）"},
      {200, "", "服务器返回格式异常（HTTP 200）"},
      {200, "[1, 2]", "服务器返回格式异常（HTTP 200）"},
      {200, "\"token\"", "服务器返回格式异常（HTTP 200）"},
      {200, std::string(1 << 20, 'x'), "服务器返回格式异常（HTTP 200）"},
      {200, std::string(100000, '['), "服务器返回格式异常（HTTP 200）"},
      {200, R"({"token": 5, "user": {"name": "bob"}})", "服务器返回缺少凭据字段"},
      {200, R"({"token": "t0k3n-value", "user": "bob"})", "服务器返回缺少凭据字段"},
      {200, R"({"user": {"name": "bob", "uuid": "x"}})", "服务器返回缺少凭据字段"},
      {200, R"({"token": "t0k3n-value", "user": {"name": ""}})", "服务器返回缺少凭据字段"},
      {401, R"({"msg": "用户名或密码错误"})", "用户名或密码错误"},
      {401, "{}", "登录失败（HTTP 401）"},
      {401, R"({"msg": 7})", "登录失败（HTTP 401）"},
      {429, R"({"msg": ""})", "登录失败（HTTP 429）"},
  };
  for (const auto& c : cases) {
    server->script().queue("/api/launcher/login", Canned{c.status, c.body});
    auto r = login(*app, "bob", "pw");
    // Only the first 40 characters are printed, since one row's body is 1048576 bytes long and
    // another 100000.
    ASSERT_FALSE(r.ok()) << c.body.substr(0, 40);
    EXPECT_EQ(r.msg(), c.msg) << c.body.substr(0, 40);
    expectKeeperIntact(c.body.substr(0, 40));
  }
}

// Name length and password length are checked only when registering: the two-letter password "pw"
// does reach the server in the sign-in table above.
TEST_F(AccountServerClient, InputIsCheckedBeforeAnythingIsSent) {
  struct Case {
    std::string user, password;
    bool reg;
    std::string msg;
  } cases[] = {
      {"  ", "pw", false, "用户名和密码不能为空"},     {"bob", "", false, "用户名和密码不能为空"},
      {"ab", "secret1", true, "用户名需 3–16 个字符"}, {"abcdefghijklmnopq", "secret1", true, "用户名需 3–16 个字符"},
      {"bob", "12345", true, "密码至少 6 位"},
  };
  for (const auto& c : cases) {
    auto r = c.reg ? registerAccount(*app, c.user, c.password, "") : login(*app, c.user, c.password);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.msg(), c.msg) << c.user;
  }
  // One check after the loop covers all rows: a single request from any of them would show up
  // here.
  EXPECT_TRUE(world.requests().empty());
}

TEST_F(AccountServerClient, SignInStoresTheAccountAndAnnouncesItAndTheNotice) {
  auto sub = subscribe();
  server->addUser("alice", "secret1", "0a46fc85654be9ab03e7805a8788162e");
  // The spaces around the name are there to be trimmed; the request body checked below must carry
  // plain "alice".
  auto r = login(*app, "  alice ", "secret1");
  ASSERT_TRUE(r.ok()) << r.msg();
  AccountInfo a = account();
  EXPECT_EQ(a.Name, "alice");
  EXPECT_EQ(a.UUID, "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");  // the id came without dashes
  EXPECT_EQ(a.Token, server->tokenOf("alice"));
  EXPECT_TRUE(a.Online);
  EXPECT_EQ(a.Mode, AccountMode::Online);
  EXPECT_EQ(a.Server, world.baseURL());
  EXPECT_EQ(fileText().find(a.Token), std::string::npos);  // protected on disk
  EXPECT_EQ(readAccountFile(dir, app->accountFile())->Token, a.Token);

  auto sent = requestsTo("/api/launcher/login");
  ASSERT_EQ(sent.size(), 1u);
  // No token exists yet when the login is sent, so it carries none. The notice request that the
  // sign-in makes afterwards already carries the new one.
  EXPECT_EQ(sent[0].authorization, "");
  EXPECT_EQ(sent[0].userAgent, "TOVRA/3.6.0");
  EXPECT_EQ(sent[0].contentType, "application/json");
  EXPECT_EQ(Json::parse(sent[0].body), (Json{{"username", "alice"}, {"password", "secret1"}}));
  // at(0) throws when no notice request was made, which fails the test instead of reading past the
  // end.
  EXPECT_EQ(requestsTo("/api/launcher/notice").at(0).authorization, "Bearer " + a.Token);

  StreamMessage m;
  std::vector<std::string> names;
  while (sub->pop(m, 50)) names.push_back(m.name);
  unsubscribe(sub);
  // Only the presence of both events is checked, not their order or number.
  EXPECT_NE(std::find(names.begin(), names.end(), "account"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "notice"), names.end());
  EXPECT_EQ(app->part<AccountStore>().notice().Notice, "fakeworld 公告");
}

TEST_F(AccountServerClient, RegistrationRepliesAsTable) {
  auto ok = registerAccount(*app, "carol", "secret1", "carol@example.org");
  ASSERT_TRUE(ok.ok()) << ok.msg();
  EXPECT_EQ(account().Email, "carol@example.org");
  EXPECT_EQ(account().RegTime, "2026-12-16 12:00:00");
  EXPECT_EQ(account().Token, server->tokenOf("carol"));

  // Set only now, after the successful registration, so that the refusals below have a known
  // account to leave untouched.
  keepOffline();
  struct Case {
    int status;
    std::string body, msg;
  } cases[] = {
      {409, R"({"msg": "用户名已被注册"})", "用户名已被注册"},
      {500, "{}", "注册失败（HTTP 500）"},
      {503, "Service Unavailable", "服务器返回格式异常（HTTP 503）"},
  };
  for (const auto& c : cases) {
    server->script().queue("/api/launcher/register", Canned{c.status, c.body});
    auto r = registerAccount(*app, "dave1", "secret1", "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.msg(), c.msg);
    expectKeeperIntact(c.body);
  }
  // Unlike sign-in, a registration reply without token or name is taken.
  server->script().queue("/api/launcher/register",
                         Canned{200, R"({"user": {"uuid": "0a1b2c3d4e5f60718293a4b5c6d7e8f9"}})"});
  // The reply holds nothing but a uuid and is still accepted; the account becomes Online and its
  // id gets dashes.
  ASSERT_TRUE(registerAccount(*app, "erin1", "secret1", "").ok());
  EXPECT_EQ(account().Mode, AccountMode::Online);
  EXPECT_EQ(account().UUID, "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
}

TEST_F(AccountServerClient, BaseAddressIsTrimmedAndAMissingOneIsReported) {
  server->addUser("alice", "secret1", "u");
  // Both the spaces and the two trailing slashes have to go. A slash left over would give
  // "//api/launcher/login", which requestsTo would not find.
  setURL("  " + world.baseURL() + "//  ");
  ASSERT_TRUE(login(*app, "alice", "secret1").ok());
  EXPECT_EQ(requestsTo("/api/launcher/login").size(), 1u);
  // The token is given out for the clean address, so the account must have been stored with the
  // trimmed one.
  EXPECT_EQ(accountServerToken(account(), world.baseURL()), account().Token);

  setURL("   ");
  auto r = login(*app, "alice", "secret1");
  EXPECT_EQ(r.msg(), "未配置账户服务器地址");
  // Without an address the notice does not fail; it falls back to the local text, marked as not
  // online.
  NoticeInfo n = fetchNotice(*app);
  EXPECT_EQ(n.Source, "本地");
  EXPECT_FALSE(n.Online);
}

TEST_F(AccountServerClient, UnreachableAndHangingServersGiveTheConnectError) {
  keepOffline();
  // Started only to get a real address and then stopped, so the connection is refused because
  // nothing listens there any more.
  fakeworld::World closed;
  ASSERT_TRUE(closed.start());
  std::string gone = closed.baseURL();
  closed.stop();
  setURL(gone);
  auto r = login(*app, "bob", "pw");
  ASSERT_FALSE(r.ok());
  // rfind with position 0 tests for a prefix. What follows it describes the cause and is left
  // unchecked.
  EXPECT_EQ(r.msg().rfind("无法连接账户服务器：", 0), 0u) << r.msg();

  setURL(world.baseURL());
  // The server takes the request but does not answer, so the client's own time limit has to end
  // the call, with the same error prefix as a refused connection.
  server->script().hang("/api/launcher/login", true);
  r = login(*app, "bob", "pw");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.msg().rfind("无法连接账户服务器：", 0), 0u) << r.msg();
  expectKeeperIntact("hanging");
}

// A 200 reply with an object counts as online even when its fields are unusable: an empty notice
// becomes the welcome text and the number 3 as version becomes "". A 500 or a body that is not
// JSON gives the local notice, even if the 500 carries a valid one.
TEST_F(AccountServerClient, NoticeRepliesAsTable) {
  struct Case {
    int status;
    std::string body, notice, version, source;
    bool online;
  } cases[] = {
      {200, R"({"notice": "维护通知", "version": "3.7.0"})", "维护通知", "3.7.0", "ECS 账户服务", true},
      {200, R"({"notice": "", "version": 3})", "欢迎使用刷 TOVRA，祝游戏愉快。", "", "ECS 账户服务", true},
      {200, "{}", "欢迎使用刷 TOVRA，祝游戏愉快。", "", "ECS 账户服务", true},
      {500, R"({"notice": "x"})", "账户服务器当前不可达，已运行在本地离线模式：下载与启动功能不受影响。", "", "本地",
       false},
      {200, "<html>", "账户服务器当前不可达，已运行在本地离线模式：下载与启动功能不受影响。", "", "本地", false},
  };
  for (const auto& c : cases) {
    server->script().queue("/api/launcher/notice", Canned{c.status, c.body});
    int64_t before = nowMs();
    NoticeInfo n = fetchNotice(*app);
    EXPECT_EQ(n.Notice, c.notice) << c.body;
    EXPECT_EQ(n.Version, c.version) << c.body;
    EXPECT_EQ(n.Source, c.source) << c.body;
    EXPECT_EQ(n.Online, c.online) << c.body;
    EXPECT_GE(n.Timestamp, before);
    // The fetched notice is also stored, the fallback included, so the store must match what the
    // call returned.
    EXPECT_EQ(noticeToJson(app->part<AccountStore>().notice()), noticeToJson(n));
  }
}

TEST_F(AccountServerClient, VerifyKeepsTheFlagCurrentAndDropsAnOldToken) {
  EXPECT_EQ(verifyAccount(*app).msg(), "当前为离线账户");
  signIn();
  // Adding alice again changes the id the server reports for her, so the check must take over the
  // new UUID while the token stays valid.
  server->addUser("alice", "secret1", "ffffffffffffffffffffffffffffffff");
  ASSERT_TRUE(verifyAccount(*app).ok());
  EXPECT_EQ(account().UUID, "ffffffff-ffff-ffff-ffff-ffffffffffff");
  EXPECT_TRUE(account().Online);

  server->revokeTokens();
  EXPECT_EQ(verifyAccount(*app).msg(), "凭据已失效，请重新登录");
  EXPECT_FALSE(account().Online);
  EXPECT_EQ(account().Name, "alice");                             // the account stays; the player keeps the name
  EXPECT_TRUE(readAccountFile(dir, app->accountFile())->Online);  // the failed flag is not saved

  // The job stops checking after a failed check: the next tick only beats.
  world.clearLog();
  // The account is not Online after the refused check, and the tick reads that as no reason to ask
  // again.
  noticeJobTick(*app);
  EXPECT_EQ(requestsTo("/api/launcher/me").size(), 0u);
  EXPECT_EQ(requestsTo("/api/launcher/heartbeat").size(), 1u);

  server->script().hang("/api/launcher/me", true);
  // Set back to true so that the false expected at the end comes from the hanging check, not from
  // the revoked token before it.
  app->part<AccountStore>().update(
      *app, [](AccountInfo& a) { a.Online = true; }, false);
  Status st = verifyAccount(*app);
  EXPECT_EQ(st.msg().rfind("无法连接账户服务器：", 0), 0u) << st.msg();
  // An unreachable server clears the flag as well, not only a refused token.
  EXPECT_FALSE(account().Online);
}

TEST_F(AccountServerClient, TokensGoOnlyToTheServerThatIssuedThem) {
  signIn();
  std::string token = account().Token;
  // Another address typed into the settings: nothing of this account goes there.
  fakeworld::World other;
  ASSERT_TRUE(other.start());
  fakeworld::AccountServer otherServer(other);
  // The account was issued by world, so its stored server no longer matches the setting. That
  // mismatch has to hold the token back in each call below.
  setURL(other.baseURL());
  EXPECT_EQ(verifyAccount(*app).msg(), "账户服务器地址已更改，请重新登录");
  // Unlike verifyAccount this reports nothing here, so the missing request is checked through the
  // other server's log.
  heartbeat(*app);
  fetchNotice(*app);
  // Signing out sends it back to the server that issued it, not there.
  logout(*app);
  for (const auto& r : other.requests()) EXPECT_EQ(r.authorization, "") << r.path;
  EXPECT_EQ(other.countRequests("/api/launcher/heartbeat"), 0u);
  EXPECT_EQ(other.countRequests("/api/launcher/logout"), 0u);
  // Exactly one entry: the old server got this token once, although the settings no longer point
  // to it.
  EXPECT_EQ(server->signedOutTokens(), std::vector<std::string>{token});

  // A Microsoft account has no account-server token at all.
  setURL(world.baseURL());
  AccountInfo m;
  m.Name = "Steve";
  m.Mode = AccountMode::Microsoft;
  m.Token = "mc-access-token-value";
  // Online and with a token, so neither an offline flag nor an empty token can explain why nothing
  // is sent.
  m.Online = true;
  app->part<AccountStore>().replace(*app, m);
  // The earlier sign-in sent requests with a token, which would fail the check on the
  // authorization header below.
  world.clearLog();
  noticeJobTick(*app);
  fetchNotice(*app);
  EXPECT_EQ(verifyAccount(*app).msg(), "当前为离线账户");
  logout(*app);
  for (const auto& r : world.requests()) EXPECT_EQ(r.authorization, "") << r.path;
  EXPECT_EQ(requestsTo("/api/launcher/heartbeat").size(), 0u);
  EXPECT_EQ(requestsTo("/api/launcher/me").size(), 0u);
  EXPECT_EQ(requestsTo("/api/launcher/logout").size(), 0u);
}

TEST_F(AccountServerClient, ProbeRepliesAsTable) {
  server->addUser("a1", "secret1", "u");
  // Spaces and the slash are trimmed first, and nothing is left. The whole reply is compared, so
  // it has no "ms" field: no time was measured.
  EXPECT_EQ(probeServer("  / "), (Json{{"ok", false}, {"msg", "地址为空"}}));

  Json ok = probeServer(" " + world.baseURL() + "/ ");
  EXPECT_EQ(ok["ok"], true);
  EXPECT_EQ(ok["users"], 1);
  EXPECT_EQ(ok["name"], "fakeworld 账户服务");
  // raw carries the server's own reply, here with a field that is not copied to the top level.
  EXPECT_EQ(ok["raw"]["online"], 0);
  EXPECT_TRUE(ok["ms"].is_number_integer());

  // A running server without this path answers 404. The time is still reported, because a reply
  // did arrive.
  Json notOurs = probeServer(world.baseURL() + "/elsewhere");
  EXPECT_EQ(notOurs["ok"], false);
  EXPECT_EQ(notOurs["msg"], "HTTP 404（可能不是 TOVRA 账户服务）");
  EXPECT_TRUE(notOurs.contains("ms"));

  server->script().queue("/api/launcher/status", Canned{200, R"({"users": "many", "name": 3})"});
  // Fields of the wrong type fall back to 0 and "" one by one and do not make the probe fail.
  Json odd = probeServer(world.baseURL());
  EXPECT_EQ(odd["users"], 0);
  EXPECT_EQ(odd["name"], "");

  server->script().queue("/api/launcher/status", Canned{200, "oops"});
  EXPECT_EQ(probeServer(world.baseURL())["msg"], "服务器返回格式异常（HTTP 200）");
  // The setting is neither read nor changed.
  EXPECT_EQ(app->settings.get().AccountURL, world.baseURL());
}

}  // namespace
