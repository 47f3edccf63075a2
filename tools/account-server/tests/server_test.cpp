// The account server over loopback HTTP, run as its own process, on each
// store engine.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "engines.h"
#include "server_process.h"

namespace {

// The one reply to a token that is malformed, unknown, expired or revoked, so the caller cannot
// tell these apart.
const char* const kStale = "凭据无效或已过期，请重新登录";
const char* const kBadCredentials = "用户名或密码错误";

// Serves registration and sign-in alike; the email field is sent even when no address is given.
Json account(const std::string& name, const std::string& password, const std::string& email = "") {
  return Json{{"username", name}, {"password", password}, {"email", email}};
}

// When no reply came the body is null, and when it was not JSON it is a discarded value. Neither
// is an object, so the field is not looked up and the caller gets an empty token.
std::string tokenOf(const Exchange& e) { return e.body.is_object() ? jStr(e.body, "token") : ""; }

// exitCode is -1 when the shell did not exit normally. A server that timeout had to end shows as
// 124, which no test here expects.
struct Ran {
  int exitCode;
  std::string out, err;
};

// Runs the server to its end (for arguments that make it stop at once).
Ran runToEnd(const fs::path& dir, const std::vector<std::string>& args) {
  // Bounded: a server that wrongly keeps running is ended after 10 s.
  std::string cmd = std::string("timeout 10 ") + ACCOUNT_SERVER_EXE;
  // The command goes through a shell, so each argument is wrapped in single quotes and must not
  // hold one itself.
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " >" + (dir / "out").string() + " 2>" + (dir / "err").string();
  int status = std::system(cmd.c_str());
  auto slurp = [&](const char* name) {
    std::ifstream in(dir / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  return Ran{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp("out"), slurp("err")};
}

// The servers of one test share the folder and the database the base class provides, which lets a
// test restart a server on its old data or run two side by side.
class AccountServer : public OnEachEngine {
 protected:
  // Destroying a ServerProcess kills and reaps a server that still runs. That comes before the
  // base class's tear-down, so no server is alive while the base clears up.
  void TearDown() override {
    servers_.clear();
    OnEachEngine::TearDown();
  }
  // A server (not started yet) on this test's database.
  ServerProcess& server(std::vector<std::string> args = {}) {
    // The folder is passed in, so ServerProcess does not count it as its own and leaves it in
    // place when it ends. A second server can therefore still use it.
    servers_.push_back(std::make_unique<ServerProcess>(std::move(args), dir_, database_));
    return *servers_.back();
  }

  // Held by pointer so that the references server() returns stay valid when the vector grows.
  // Tests keep one while they ask for another.
  std::vector<std::unique_ptr<ServerProcess>> servers_;
};

TEST_P(AccountServer, RegistrationSignsInAndEachSignInRevokesTheTokensBeforeIt) {
  ServerProcess& s = server();
  ASSERT_TRUE(s.start());
  auto reg = s.post("/api/launcher/register", account("alice", "secret1", "alice@example.org"));
  ASSERT_EQ(reg.status, 200) << reg.body;
  std::string first = tokenOf(reg);
  EXPECT_TRUE(RE2::FullMatch(first, "[0-9a-f]{64}")) << first;
  std::string uuid = reg.body["user"]["uuid"];
  // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  EXPECT_TRUE(RE2::FullMatch(uuid, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")) << uuid;
  EXPECT_TRUE(RE2::FullMatch(reg.body["user"]["regTime"].get<std::string>(), R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"));
  EXPECT_EQ(reg.body["user"]["name"], "alice");

  auto me = s.get("/api/launcher/me", first);
  ASSERT_EQ(me.status, 200) << me.body;
  // Compares the whole body, so an extra field, such as the e-mail given at registration, would
  // fail the test.
  EXPECT_EQ(me.body, (Json{{"user", {{"name", "alice"}, {"uuid", uuid}}}}));

  // The name is matched without regard to case; the stored spelling comes back.
  auto login = s.post("/api/launcher/login", account("ALICE", "secret1"));
  ASSERT_EQ(login.status, 200) << login.body;
  std::string second = tokenOf(login);
  EXPECT_EQ(login.body["user"], (Json{{"name", "alice"}, {"uuid", uuid}}));
  EXPECT_NE(second, first);
  // The first token had its full lifetime ahead of it and worked a moment ago, so only the sign-in
  // in between can have ended it.
  auto old = s.get("/api/launcher/me", first);
  EXPECT_EQ(old.status, 401);
  EXPECT_EQ(old.body["msg"], kStale);
  EXPECT_EQ(s.get("/api/launcher/me", second).status, 200);

  // A second user gets its own uuid, and the count follows.
  EXPECT_EQ(s.get("/api/launcher/status").body["users"], 1);
  auto bob = s.post("/api/launcher/register", account("bob_2", "hunter22"));
  ASSERT_EQ(bob.status, 200) << bob.body;
  EXPECT_NE(bob.body["user"]["uuid"], uuid);
  EXPECT_EQ(s.get("/api/launcher/status").body["users"], 2);

  // Finding the name first proves that the log was written and read. Without that, an empty log
  // would pass the search for secrets below.
  std::string log = s.log();
  EXPECT_NE(log.find("alice"), std::string::npos) << log;
  for (const std::string& secret : {std::string("secret1"), std::string("hunter22"), first, second, tokenOf(bob)})
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds a secret: " << log;
}

TEST_P(AccountServer, UsersAndTokensSurviveARestartAndOnlyTheirHashesAreStored) {
  ServerProcess& s = server();
  ASSERT_TRUE(s.start());
  auto reg = s.post("/api/launcher/register", account("Steve", "correct horse"));
  ASSERT_EQ(reg.status, 200) << reg.body;
  std::string token = tokenOf(reg);
  // Stops the server before the stored bytes are read, and requires that SIGTERM leads to a normal
  // exit with code 0.
  ASSERT_EQ(s.stop(), 0) << s.log();

  // The name and the hash marker must be found first, which shows that the bytes are readable as
  // text. Only then does the absence of the password and the token mean anything.
  std::string bytes = storedBytes(GetParam(), database_);
  EXPECT_NE(bytes.find("Steve"), std::string::npos);
  EXPECT_NE(bytes.find("$argon2id$"), std::string::npos);
  EXPECT_EQ(bytes.find("correct horse"), std::string::npos);
  EXPECT_EQ(bytes.find(token), std::string::npos);

  ServerProcess& again = server();
  ASSERT_TRUE(again.start());
  // The token is tried before the sign-in on the next line, because that sign-in revokes it. That
  // it works in a new process shows it was kept in the database and not in memory.
  EXPECT_EQ(again.get("/api/launcher/me", token).status, 200);
  EXPECT_EQ(again.post("/api/launcher/login", account("steve", "correct horse")).status, 200);
  EXPECT_EQ(again.post("/api/launcher/register", account("steve", "another1")).status, 409);

  // A second server cannot take the port over (no silent sharing of it).
  Ran rival =
      runToEnd(dir_, {"--db", (dir_ / "rival.db").string(), "--listen", "127.0.0.1:" + std::to_string(again.port())});
  // The rival has a database of its own, so the port is the only thing in dispute. Had it kept
  // running, timeout would have ended it and the code would be 124, not 1.
  EXPECT_EQ(rival.exitCode, 1) << rival.out;
  EXPECT_NE(rival.err.find("cannot listen"), std::string::npos) << rival.err;
}

TEST_P(AccountServer, TokenExpiresAfterItsLifetime) {
  // Expiry is kept in whole seconds: a lifetime of 2 s lasts at least one.
  ServerProcess& s = server({"--token-lifetime", "2s"});
  ASSERT_TRUE(s.start());
  std::string token = tokenOf(s.post("/api/launcher/register", account("shortlived", "secret1")));
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(s.get("/api/launcher/me", token).status, 200);
  // 3.1 s is past the 2 s lifetime even if counting in whole seconds adds almost one more.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  auto me = s.get("/api/launcher/me", token);
  EXPECT_EQ(me.status, 401);
  EXPECT_EQ(me.body["msg"], kStale);
  std::string fresh = tokenOf(s.post("/api/launcher/login", account("shortlived", "secret1")));
  EXPECT_EQ(s.get("/api/launcher/me", fresh).status, 200);
}

// The lock must not show which names exist, so an unregistered name goes through the same steps as
// a registered one and has to get the same answers.
TEST_P(AccountServer, FailedSignInsLockTheNameWhetherOrNotItExists) {
  ServerProcess& s = server();
  ASSERT_TRUE(s.start());
  ASSERT_EQ(s.post("/api/launcher/register", account("victim", "secret1")).status, 200);
  ASSERT_EQ(s.post("/api/launcher/register", account("bystander", "secret2")).status, 200);

  // A wrong password and an unknown name are answered alike.
  auto wrong = s.post("/api/launcher/login", account("victim", "guess-0"));
  auto unknown = s.post("/api/launcher/login", account("nobody", "guess-0"));
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body, (Json{{"msg", kBadCredentials}}));
  EXPECT_EQ(unknown.status, wrong.status);
  EXPECT_EQ(unknown.body, wrong.body);

  // Four more failures for each name. With guess-0 above that makes five, the number after which
  // the lock closes.
  for (int i = 1; i < 5; i++) {
    EXPECT_EQ(s.post("/api/launcher/login", account("victim", "guess-" + std::to_string(i))).status, 401);
    EXPECT_EQ(s.post("/api/launcher/login", account("nobody", "guess-" + std::to_string(i))).status, 401);
  }
  // Locked now: even the right password is turned away, in any spelling.
  for (const char* name : {"victim", "VICTIM", "nobody"}) {
    auto locked = s.post("/api/launcher/login", account(name, "secret1"));
    EXPECT_EQ(locked.status, 429) << name;
    std::string msg = jStr(locked.body, "msg");
    int seconds = 0;
    EXPECT_TRUE(RE2::FullMatch(msg, "登录失败次数过多，请 (\\d+) 秒后再试", &seconds)) << msg;
    // The lock lasts 60 s. The lower bound leaves the requests since the fifth failure up to ten
    // seconds.
    EXPECT_GT(seconds, 50);
    EXPECT_LE(seconds, 60);
    EXPECT_EQ(locked.headers.count("Retry-After"), 1u);
  }
  // The request comes from the same address as the guesses, so this shows that the lock belongs to
  // the name and not to the client.
  EXPECT_EQ(s.post("/api/launcher/login", account("bystander", "secret2")).status, 200);
}

// Sends guesses at the same moment, so that a server which checks the password first and counts
// the failure later would let more than five through.
TEST_P(AccountServer, ParallelGuessesCannotOutrunTheLock) {
  ServerProcess& s = server();
  ASSERT_TRUE(s.start());
  ASSERT_EQ(s.post("/api/launcher/register", account("target", "secret1")).status, 200);
  // The guessing threads all add to these, hence atomic.
  std::atomic<int> checked{0}, turnedAway{0};
  for (int wave = 0; wave < 6; wave++) {
    std::vector<std::thread> guessers;
    for (int i = 0; i < 8; i++)
      guessers.emplace_back([&, i] {
        int status = s.post("/api/launcher/login", account("target", "guess-" + std::to_string(i))).status;
        (status == 401 ? checked : turnedAway)++;
        EXPECT_TRUE(status == 401 || status == 429) << status;
      });
    // Each wave ends before the next begins: eight requests run at once, 48 over the six waves.
    for (auto& g : guessers) g.join();
  }
  // An upper bound only, since guesses in flight together may be turned away before five have been
  // checked. The next line makes sure that no request went missing from the two counts.
  EXPECT_LE(checked.load(), 5);
  EXPECT_EQ(checked + turnedAway, 48);
  EXPECT_EQ(s.post("/api/launcher/login", account("target", "secret1")).status, 429);
}

// A proxy on loopback, so that X-Forwarded-For gives each request a place.
const std::vector<std::string> kBehindProxy = {"--trusted-proxy", "127.0.0.1"};

// Takes its list by value and puts the proxy option in front, so the caller's own list stays as it
// was.
std::vector<std::string> behindProxy(std::vector<std::string> more) {
  more.insert(more.begin(), kBehindProxy.begin(), kBehindProxy.end());
  return more;
}

// A 429 naming its wait in the message and in Retry-After; the seconds.
int64_t waitOf(const Exchange& r, const std::string& what) {
  // Stays 0 when the message does not match. As these are EXPECT checks the function still
  // returns, and the caller's lower bound then fails too.
  int64_t seconds = 0;
  EXPECT_EQ(r.status, 429) << r.body;
  EXPECT_TRUE(RE2::FullMatch(jStr(r.body, "msg"), what + "，请 (\\d+) 秒后再试", &seconds)) << r.body;
  auto retry = r.headers.find("Retry-After");
  EXPECT_TRUE(retry != r.headers.end() && retry->second == std::to_string(seconds)) << r.body;
  return seconds;
}

// Depends on the server remembering where a name has signed in. The registration and the first
// sign-in below give the owner two known places, one IPv4 and one IPv6, before the guessing
// starts.
TEST_P(AccountServer, AStrangersGuessesLockStrangersOutButNotTheOwnerAtHome) {
  ServerProcess& s = server(kBehindProxy);
  ASSERT_TRUE(s.start());
  const std::string home = "198.51.100.7", home6 = "2001:db8:7:7::1", stranger = "203.0.113.9";
  ASSERT_EQ(s.postFrom(home, "/api/launcher/register", account("owner", "secret1")).status, 200);
  ASSERT_EQ(s.postFrom(home6, "/api/launcher/login", account("owner", "secret1")).status, 200);
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(s.postFrom(stranger, "/api/launcher/login", account("owner", "guess" + std::to_string(i))).status, 401);
  // Every stranger is turned away now, the right password or not.
  for (const char* from : {"203.0.113.9", "203.0.113.10", "2001:db8:99::1", "198.51.100.8"}) {
    int64_t seconds = waitOf(s.postFrom(from, "/api/launcher/login", account("owner", "secret1")), "登录失败次数过多");
    EXPECT_GT(seconds, 50) << from;
    EXPECT_LE(seconds, 60) << from;
  }
  // The owner's places are not: its address, and its IPv6 network (/64).
  for (const std::string& place : {home, std::string("2001:db8:7:7:abcd::2")})
    EXPECT_EQ(s.postFrom(place, "/api/launcher/login", account("owner", "secret1")).status, 200) << place;

  // Without --trusted-proxy the header is not believed: the peer, a
  // stranger, is the client.
  ServerProcess& direct = server();
  ASSERT_TRUE(direct.start());
  EXPECT_EQ(direct.postFrom(home, "/api/launcher/login", account("owner", "secret1")).status, 429);
}

// The password is right each time, so no failure lock applies. What holds the client back is the
// limit on sign-ins from places new to the account: three an hour for one source, five for
// everyone together.
TEST_P(AccountServer, OnePasswordOverManyNamesFallsOnAFewOnly) {
  ServerProcess& s = server(behindProxy({"--sign-ins-per-source", "3", "--sign-ins-per-hour", "5"}));
  ASSERT_TRUE(s.start());
  const int kNames = 6;
  auto name = [](int i) { return "sprayed" + std::to_string(i); };
  auto home = [](int i) { return "198.51.100." + std::to_string(10 + i); };
  for (int i = 0; i < kNames; i++)
    ASSERT_EQ(s.postFrom(home(i), "/api/launcher/register", account(name(i), "Summer2024")).status, 200);
  // One client tries the one password on every name: three fall.
  int fell = 0;
  // The first three names use up the source's allowance and the other three are refused. With
  // three an hour, one comes free every 3600 / 3 = 1200 s, which sets the bounds on the wait.
  for (int i = 0; i < kNames; i++) {
    auto r = s.postFrom("203.0.113.9", "/api/launcher/login", account(name(i), "Summer2024"));
    if (r.status == 200) {
      fell++;
      continue;
    }
    int64_t seconds = waitOf(r, "登录过于频繁");
    EXPECT_GT(seconds, 1190);
    EXPECT_LE(seconds, 1200);
  }
  EXPECT_EQ(fell, 3);
  // A second client gets what is left of everyone's five.
  fell = 0;
  // Takes the three names the first client did not get into, from a new source whose own allowance
  // is untouched. Of everyone's five, three are spent, so two succeed and the last is refused. At
  // five an hour the wait is up to 3600 / 5 = 720 s.
  for (int i = 3; i < kNames; i++) {
    auto r = s.postFrom("2001:db8:5::1", "/api/launcher/login", account(name(i), "Summer2024"));
    if (r.status == 200)
      fell++;
    else
      EXPECT_GT(waitOf(r, "登录过于频繁"), 700);
  }
  EXPECT_EQ(fell, 2);
  // The owners sign in from home all the same.
  for (int i = 0; i < kNames; i++)
    EXPECT_EQ(s.postFrom(home(i), "/api/launcher/login", account(name(i), "Summer2024")).status, 200) << i;
}

TEST_P(AccountServer, RegistrationsAreLimitedPerSourceAndOverall) {
  const std::vector<std::string> limits = {"--registrations-per-source", "2", "--registrations-per-hour", "4"};
  // Both servers have the same limits and database and differ only in whether they trust the proxy
  // header. The steps below run in order, as each relies on what the earlier ones used up.
  ServerProcess& direct = server(limits);
  ServerProcess& proxied = server(behindProxy(limits));
  ASSERT_TRUE(direct.start());
  ASSERT_TRUE(proxied.start());
  auto reg = [](const ServerProcess& s, const std::string& from, const std::string& name) {
    return s.postFrom(from, "/api/launcher/register", account(name, "secret1"));
  };
  // Not behind a trusted proxy, every request is loopback's, whatever the
  // header says.
  EXPECT_EQ(reg(direct, "198.51.100.1", "first0").status, 200);
  EXPECT_EQ(reg(direct, "198.51.100.2", "first1").status, 200);
  // Loopback has used both of its registrations. At two an hour the next comes free after at most
  // 3600 / 2 = 1800 s.
  int64_t seconds = waitOf(reg(direct, "198.51.100.3", "first2"), "注册过于频繁");
  EXPECT_GT(seconds, 1790);
  EXPECT_LE(seconds, 1800);
  // A name already taken is answered as such even though this source is out of registrations.
  auto taken = reg(direct, "198.51.100.3", "first0");
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.body, (Json{{"msg", "用户名已被注册"}}));
  // The other instance counts on the same database: two are left overall.
  EXPECT_EQ(reg(proxied, "198.51.100.1", "second0").status, 200);
  EXPECT_EQ(reg(proxied, "2001:db8:1::1", "second1").status, 200);
  // This source has registered nothing through the proxy, so its own limit cannot be the reason.
  // The four allowed overall are spent, and the next comes free after at most 3600 / 4 = 900 s.
  seconds = waitOf(reg(proxied, "198.51.100.3", "second2"), "注册过于频繁");
  EXPECT_GT(seconds, 890);
  EXPECT_LE(seconds, 900);
  // Two accounts from each server; the refused attempts left none behind.
  EXPECT_EQ(proxied.get("/api/launcher/status").body["users"], 4);
}

TEST_P(AccountServer, NoticeHeartbeatAndStatusFollowTheOptions) {
  ServerProcess& s = server({"--name", "测试服", "--notice", "今晚维护", "--notice-version", "3.7.0"});
  ASSERT_TRUE(s.start());
  auto notice = s.get("/api/launcher/notice");
  EXPECT_EQ(notice.status, 200);
  EXPECT_EQ(notice.body, (Json{{"notice", "今晚维护"}, {"version", "3.7.0"}}));

  std::string token = tokenOf(s.post("/api/launcher/register", account("pinger", "secret1")));
  auto before = s.get("/api/launcher/status");
  EXPECT_EQ(before.body["name"], "测试服");
  EXPECT_EQ(before.body["users"], 1);
  // Registering hands out a token but does not count as being online. The heartbeat below is what
  // raises the number to 1.
  EXPECT_EQ(before.body["online"], 0);
  EXPECT_EQ(s.post("/api/launcher/heartbeat", Json{{"version", "3.6.0"}}, token).status, 200);
  EXPECT_EQ(s.get("/api/launcher/status").body["online"], 1);
  // The notice is public, a token or not.
  EXPECT_EQ(s.get("/api/launcher/notice", token).body, notice.body);
}

// One refused request and its expected answer. what names the row in a failure message, and an
// empty auth sends no Authorization header.
struct BadRequest {
  const char* what;
  std::string method, path, body, auth;
  int status;
  std::string msg;
};

TEST_P(AccountServer, RefusesMalformedRequestsWithAJsonMessage) {
  ServerProcess& s = server();
  ASSERT_TRUE(s.start());
  std::string token = tokenOf(s.post("/api/launcher/register", account("taken", "secret1")));
  ASSERT_FALSE(token.empty());
  auto reg = [](const std::string& name, const std::string& password, const std::string& email = "") {
    return account(name, password, email).dump();
  };
  const std::string badShape = "请求体必须是 JSON 对象";
  const std::string nameLength = "用户名需 3–16 个字符";
  const std::string nameChars = "用户名只能包含字母、数字和下划线";
  // Has the form of a real token, 64 hex digits, so it gets past a check of the form and has to be
  // refused as unknown.
  const std::string zeros(64, '0');
  // Rows sit just past a limit where there is one: 17 letters against 16, a 243-byte name plus the
  // 12 bytes of @example.org for an e-mail of 255, a password of 1025 against 1024. An overlong
  // password is explained at registration but counts as merely wrong at sign-in. Strings with a
  // NUL inside are given their length, or write it as a JSON escape, so that it reaches the
  // server.
  std::vector<BadRequest> cases = {
      {"not JSON", "POST", "/api/launcher/login", "{username:", "", 400, badShape},
      {"an array", "POST", "/api/launcher/register", "[\"taken\"]", "", 400, badShape},
      {"a number for a name", "POST", "/api/launcher/login", R"({"username":5,"password":"secret1"})", "", 400,
       "字段 username 必须是文本"},
      {"no password", "POST", "/api/launcher/login", R"({"username":"taken"})", "", 400, "用户名和密码不能为空"},
      {"blank name", "POST", "/api/launcher/login", reg("   ", "secret1"), "", 400, "用户名和密码不能为空"},
      {"two letters", "POST", "/api/launcher/register", reg("ab", "secret1"), "", 400, nameLength},
      {"seventeen letters", "POST", "/api/launcher/register", reg("abcdefghijklmnopq", "secret1"), "", 400, nameLength},
      {"a space inside", "POST", "/api/launcher/register", reg("a b c", "secret1"), "", 400, nameChars},
      {"Chinese, 12 bytes", "POST", "/api/launcher/register", reg("中文名字", "secret1"), "", 400, nameChars},
      {"short password", "POST", "/api/launcher/register", reg("newbie", "12345"), "", 400, "密码至少 6 位"},
      {"bad e-mail", "POST", "/api/launcher/register", reg("newbie", "secret1", "no-at-sign"), "", 400,
       "邮箱格式不正确"},
      {"taken in other case", "POST", "/api/launcher/register", reg("TAKEN", "secret1"), "", 409, "用户名已被注册"},
      {"oversize body", "POST", "/api/launcher/register", reg("newbie", std::string(20000, 'x')), "", 413,
       "请求体过大"},
      {"me without token", "GET", "/api/launcher/me", "", "", 401, "缺少凭据，请先登录"},
      {"me with a malformed token", "GET", "/api/launcher/me", "", "not-a-token", 401, kStale},
      {"me with an unknown token", "GET", "/api/launcher/me", "", zeros, 401, kStale},
      {"me with an oversize token", "GET", "/api/launcher/me", "", std::string(4000, 'a'), 401, kStale},
      {"a NUL in a name", "POST", "/api/launcher/register", R"({"username":"ta\u0000ken","password":"secret1"})", "",
       400, nameChars},
      {"a NUL in a name at sign-in", "POST", "/api/launcher/login",
       R"({"username":"taken\u0000","password":"secret1"})", "", 401, kBadCredentials},
      {"a NUL in an e-mail", "POST", "/api/launcher/register", reg("newbie", "secret1", std::string("a\0@b.c", 6)), "",
       400, "邮箱格式不正确"},
      {"an e-mail of 255 bytes", "POST", "/api/launcher/register",
       reg("newbie", "secret1", std::string(243, 'e') + "@example.org"), "", 400, "邮箱格式不正确"},
      {"a password of 1025 bytes", "POST", "/api/launcher/register", reg("newbie", std::string(1025, 'p')), "", 400,
       "密码不能超过 1024 位"},
      {"a password of 1025 bytes at sign-in", "POST", "/api/launcher/login", reg("taken", std::string(1025, 'p')), "",
       401, kBadCredentials},
      {"a number for a password", "POST", "/api/launcher/register", R"({"username":"newbie","password":123456})", "",
       400, "字段 password 必须是文本"},
      {"an object for an e-mail", "POST", "/api/launcher/register",
       R"({"username":"newbie","password":"secret1","email":{}})", "", 400, "字段 email 必须是文本"},
      {"an array for a version", "POST", "/api/launcher/heartbeat", R"({"version":["3"]})", token, 400,
       "字段 version 必须是文本"},
      {"a NUL in a version", "POST", "/api/launcher/heartbeat", R"({"version":"3.6\u0000"})", token, 400,
       "字段 version 含有控制字符"},
      {"heartbeat without token", "POST", "/api/launcher/heartbeat", R"({"version":"3.6.0"})", "", 401,
       "缺少凭据，请先登录"},
      {"login by GET", "GET", "/api/launcher/login", "", "", 405, "请求方法不允许，请使用 POST"},
      {"logout by GET", "GET", "/api/launcher/logout", "", token, 405, "请求方法不允许，请使用 POST"},
      {"logout without token", "POST", "/api/launcher/logout", "", "", 401, "缺少凭据，请先登录"},
      {"logout with a malformed token", "POST", "/api/launcher/logout", "", "not-a-token", 401, kStale},
      {"status by DELETE", "DELETE", "/api/launcher/status", "", "", 405, "请求方法不允许，请使用 GET"},
      {"unknown path", "GET", "/api/launcher/nothing", "", "", 404, "接口不存在"},
  };
  // The rows run in order on one server and share its state. A new row must not sign in as taken
  // or sign out with token, as later rows still use that token, and five failed sign-ins for one
  // name would turn a 401 into a 429.
  for (const auto& c : cases) {
    auto r = s.call(c.method, c.path, c.body, c.auth);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, (Json{{"msg", c.msg}})) << c.what;
  }
  // Still the one account made at the start, so no refused registration was stored.
  EXPECT_EQ(s.get("/api/launcher/status").body["users"], 1);

  // A long version is kept cut short; a password is bytes, a NUL and all.
  EXPECT_EQ(s.post("/api/launcher/heartbeat", Json{{"version", std::string(200, 'v')}}, token).status, 200);
  // The length 9 is needed, as the constructor would otherwise stop at the NUL and give pass. The
  // sign-in with just pass below must fail, which shows that the server does not cut the password
  // there.
  std::string withNul("pass\0word", 9);
  ASSERT_EQ(s.post("/api/launcher/register", account("nul_pw", withNul)).status, 200);
  EXPECT_EQ(s.post("/api/launcher/login", account("nul_pw", "pass")).status, 401);
  EXPECT_EQ(s.post("/api/launcher/login", account("nul_pw", withNul)).status, 200);
}

// Switches between two processes at each step, so whatever one of them kept only in its own memory
// would show as a wrong answer from the other.
TEST_P(AccountServer, InstancesOnOneDatabaseShareAccountsTokensRevocationAndLocks) {
  // Thirteen registrations from loopback follow: no registration limit.
  ServerProcess& a = server({"--registrations-per-source", "0"});
  ServerProcess& b = server({"--registrations-per-source", "0"});
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  std::string first = tokenOf(a.post("/api/launcher/register", account("roamer", "secret1")));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(b.get("/api/launcher/me", first).status, 200);
  // A sign-in on one revokes the token the other issued, at once.
  std::string second = tokenOf(b.post("/api/launcher/login", account("roamer", "secret1")));
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(a.get("/api/launcher/me", first).status, 401);
  EXPECT_EQ(a.get("/api/launcher/me", second).status, 200);
  // So does a sign-out; a second one is answered alike.
  auto out = b.post("/api/launcher/logout", Json::object(), second);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, (Json{{"ok", true}}));
  EXPECT_EQ(a.get("/api/launcher/me", second).status, 401);
  // A token that is well formed but already revoked still signs out with 200, while a malformed
  // one gets 401.
  EXPECT_EQ(a.post("/api/launcher/logout", Json::object(), second).status, 200);

  // Failures on either count toward the one lock.
  for (int i = 0; i < 5; i++)
    EXPECT_EQ((i % 2 ? a : b).post("/api/launcher/login", account("roamer", "guess" + std::to_string(i))).status, 401);
  // The guesses alternate, three on b and two on a, so neither instance saw five by itself. Both
  // refuse only if the failures are counted in the database.
  EXPECT_EQ(a.post("/api/launcher/login", account("roamer", "secret1")).status, 429);
  EXPECT_EQ(b.post("/api/launcher/login", account("roamer", "secret1")).status, 429);

  // One name registered on both at once: one account, and the other side
  // gets the usual reply.
  const int kRounds = 6;
  for (int round = 0; round < kRounds; round++) {
    std::string name = "twin" + std::to_string(round);
    // Each thread writes only its own result, and both are read only after the joins.
    Exchange ra, rb;
    std::thread ta([&] { ra = a.post("/api/launcher/register", account(name, "secret1")); });
    std::thread tb([&] { rb = b.post("/api/launcher/register", account(name, "secret2")); });
    ta.join();
    tb.join();
    // Either side may win the race, so the two codes are compared without regard to order.
    std::multiset<int> statuses{ra.status, rb.status};
    EXPECT_EQ(statuses, (std::multiset<int>{200, 409})) << name;
    const Exchange& loser = ra.status == 409 ? ra : rb;
    EXPECT_EQ(loser.body, (Json{{"msg", "用户名已被注册"}}));
  }
  // One account for roamer and one for each of the six rounds: seven, though twelve twin
  // registrations were sent.
  EXPECT_EQ(b.get("/api/launcher/status").body["users"], 1 + kRounds);
}

// A TEST_P case runs only through an instantiation, so this is what makes the cases above run. The
// command-line test below is a plain TEST and runs once.
INSTANTIATE_FOR_BOTH_ENGINES(AccountServer);

struct CommandLine {
  std::vector<std::string> args;
  int exitCode;
  std::string stdoutHas, stderrHas;
};

TEST(AccountServerCommandLine, HelpAndBadOptions) {
  fs::path dir = makeTempDir("tovra-acct-cli");
  // Exit code 0 goes with help on standard output, 2 with a refused command line. 70000 is over
  // the highest port, 65535.
  std::vector<CommandLine> cases = {
      {{"--help"}, 0, "--listen ADDR:PORT", ""},
      {{"--bogus"}, 2, "", "usage: tovra-account-server"},
      {{"--db"}, 2, "", "--db needs a value"},
      {{"--listen", "localhost"}, 2, "", "usage:"},
      {{"--listen", "127.0.0.1:70000"}, 2, "", "bad port"},
      {{"--token-lifetime", "0"}, 2, "", "--token-lifetime"},
      {{"--threads=many"}, 2, "", "--threads"},
  };
  for (const auto& c : cases) {
    // The database option comes first and the row's own arguments after it, so a row can end in an
    // option that lacks its value.
    std::vector<std::string> args{"--db", (dir / "cli.db").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = runToEnd(dir, args);
    std::string what = c.args.empty() ? "" : c.args[0];
    EXPECT_EQ(r.exitCode, c.exitCode) << what;
    // find returns 0 for an empty text, so a row that leaves one of these out accepts whatever
    // that stream holds.
    EXPECT_NE(r.out.find(c.stdoutHas), std::string::npos) << what;
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << what;
    // A refused command line must keep standard output empty and put its complaint on standard
    // error.
    if (c.exitCode == 2) {
      EXPECT_EQ(r.out, "") << what;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
