// Third-party sign-in servers against fakeworld's skin site: discovery and
// its bad addresses, the server list, sign-in with a profile choice, the
// check and renewal of a token, and the authlib-injector agent's download.
#include <gtest/gtest.h>

#include "account/accounts.h"
#include "account/authlib.h"
#include "account/yggdrasil.h"
#include "base/cipher.h"
#include "fakeworld/yggdrasil.h"
#include "fixture.h"

namespace {

using accounttest::WorldFixture;

const std::string kBeaOne = "1a2b3c4d5e6f708192a3b4c5d6e7f801";
const std::string kBeaTwo = "2b3c4d5e6f708192a3b4c5d6e7f80912";

struct YggdrasilAccount : WorldFixture {
  std::unique_ptr<fakeworld::YggdrasilServer> site;
  void SetUp() override {
    WorldFixture::SetUp();
    fakeworld::pointGameServicesAt(world);
    Waits t = waits();
    t.yggTimeoutMs = 400;
    t.signOutMs = 400;
    setWaits(t);
    site = std::make_unique<fakeworld::YggdrasilServer>(world);
    site->addUser("alex@example.org", "alex-pass-1", {{"0b1c2d3e4f5061728394a5b6c7d8e9f0", "AlexSkin"}});
    site->addUser("bea@example.org", "bea-pass-1", {{kBeaOne, "BeaOne"}, {kBeaTwo, "BeaTwo"}});
    site->addUser("nobody@example.org", "nobody-pass", {});
  }
  void TearDown() override {
    site->script().release();
    WorldFixture::TearDown();
  }
  void redirect(const std::string& from, const std::string& to) {
    world.handle(from, [to](const fakeworld::Request&, fakeworld::Response& res) {
      res.status = 302;
      res.headers.emplace_back("Location", to);
    });
  }
  Result<YggSignIn> signIn(const std::string& user, const std::string& pw, const std::string& profile = "") {
    return yggLogin(*app, site->address(), user, pw, profile);
  }
  std::string idOf(const std::string& name) {
    for (const auto& e : app->part<AccountStore>().entries())
      if (e.info.Name == name) return e.id;
    return "";
  }
};

TEST_F(YggdrasilAccount, DiscoveryFollowsTheHeaderAndRefusesWhatIsNoServer) {
  const std::string base = world.baseURL();
  redirect("/loop/a", base + "/loop/b");
  redirect("/loop/b", "/loop/a");
  for (int i = 0; i < 8; i++) redirect("/hop/" + std::to_string(i), "/hop/" + std::to_string(i + 1));
  redirect("/moved", "/skin");
  world.handle("/not-meta", [](const fakeworld::Request&, fakeworld::Response& res) {
    res.setJson(Json{{"serverName", "no meta object"}});
  });
  world.handle("/elsewhere", [base](const fakeworld::Request&, fakeworld::Response& res) {
    res.setText("<html></html>", 200, "text/html");
    // Another loopback address, named by the server: not one the player configured.
    res.headers.emplace_back("X-Authlib-Injector-API-Location",
                             "http://127.0.0.2:" + base.substr(base.rfind(':') + 1) + "/skin/api/yggdrasil");
  });
  world.handle("/big", [](const fakeworld::Request&, fakeworld::Response& res) {
    res.setJson(Json{{"meta", {{"serverName", "big"}}}, {"pad", std::string(kMaxYggMetadataBytes, 'x')}});
  });
  world.handle("/hangs", [this](const fakeworld::Request& req, fakeworld::Response& res) {
    site->script().hang(req.path, true);
    site->script().serve(req, res);
  });

  struct Case {
    const char* what;
    std::string address;
    ErrorKind kind;     // Failed: found
    std::string about;  // the error's text contains it
  };
  const ErrorKind found = ErrorKind::Failed;
  const Case cases[] = {
      {"the site: its header names the root", site->address(), found, ""},
      {"the root itself, no header: the address is the root", site->apiRoot() + "/", found, ""},
      {"a redirect to the site", base + "/moved", found, ""},
      {"not http(s)", "ftp://127.0.0.1/skin", ErrorKind::BadRequest, "http://"},
      {"a file", "file:///etc/passwd", ErrorKind::BadRequest, "http://"},
      {"white space inside", base + "/sk in", ErrorKind::BadRequest, "http://"},
      {"empty", "  ", ErrorKind::BadRequest, "请输入"},
      {"redirects in a circle", base + "/loop/a", ErrorKind::Refused, "循环"},
      {"too many redirects", base + "/hop/0", ErrorKind::Refused, "次数过多"},
      {"nothing at the address", base + "/skin-missing", ErrorKind::Refused, "HTTP 404"},
      {"JSON without meta", base + "/not-meta", ErrorKind::Refused, "缺少 meta"},
      {"huge metadata", base + "/big", ErrorKind::Refused, "过大"},
      {"a header pointing at an address nobody configured", base + "/elsewhere", ErrorKind::Refused, "拒绝"},
      {"a server that hangs", base + "/hangs", ErrorKind::Refused, "无法连接"},
  };
  for (const Case& c : cases) {
    auto got = discoverYggServer(c.address);
    if (c.kind == found) {
      ASSERT_TRUE(got.ok()) << c.what << ": " << got.msg();
      EXPECT_EQ(got->root, site->apiRoot()) << c.what;
      EXPECT_EQ(got->name, "Fake 皮肤站") << c.what;
      // The prefetched copy is the metadata's exact bytes.
      EXPECT_EQ(base64Decode(got->metadata).value_or(""), site->metadata()) << c.what;
    } else {
      ASSERT_FALSE(got.ok()) << c.what;
      EXPECT_EQ(got.kind(), c.kind) << c.what << ": " << got.msg();
      EXPECT_NE(got.msg().find(c.about), std::string::npos) << c.what << ": " << got.msg();
    }
  }
  // A site that sends HTML and no header is its own root, and no server.
  site->setApiLocation("");
  auto page = discoverYggServer(site->address());
  ASSERT_FALSE(page.ok());
  EXPECT_NE(page.msg().find("不是 JSON"), std::string::npos) << page.msg();
}

TEST_F(YggdrasilAccount, TheServerListKeepsOneEntryPerServerAndSurvivesARestart) {
  ASSERT_TRUE(addYggServer(*app, site->address()).ok());
  ASSERT_TRUE(addYggServer(*app, site->address()).ok());
  ASSERT_TRUE(addYggServer(*app, site->apiRoot()).ok());  // the same root, typed
  auto list = yggServers(*app);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].address, site->apiRoot());
  Json reply = yggServersReply(*app);
  EXPECT_EQ(reply["servers"][0],
            (Json{{"address", site->apiRoot()}, {"root", site->apiRoot()}, {"name", "Fake 皮肤站"}}));
  EXPECT_FALSE(reply["servers"][0].contains("metadata"));

  App again(dir);
  again.loadSettings();
  ASSERT_EQ(yggServers(again).size(), 1u);
  EXPECT_EQ(yggServers(again)[0].metadata, list[0].metadata);

  EXPECT_EQ(removeYggServer(*app, "http://other.example").kind(), ErrorKind::NotFound);
  EXPECT_TRUE(removeYggServer(*app, site->apiRoot() + "/").ok());
  EXPECT_TRUE(yggServers(*app).empty());
  EXPECT_EQ(addYggServer(*app, "ftp://x").kind(), ErrorKind::BadRequest);
}

TEST_F(YggdrasilAccount, SignInAsTable) {
  ASSERT_TRUE(addYggServer(*app, site->address()).ok());
  keepOffline();
  struct Case {
    const char* what;
    std::string user, password, profile;
    std::string signedInAs;          // empty: not signed in
    std::vector<std::string> offer;  // profiles offered to choose from
    std::string error;               // part of the error text
  };
  const Case cases[] = {
      {"wrong password", "alex@example.org", "nope", "", "", {}, "账户或密码错误（服务器：Invalid credentials"},
      {"no password", "alex@example.org", "", "", "", {}, "请输入账户和密码"},
      {"no profile yet", "nobody@example.org", "nobody-pass", "", "", {}, "还没有角色"},
      {"several profiles, none chosen", "bea@example.org", "bea-pass-1", "", "", {"BeaOne", "BeaTwo"}, ""},
      {"a profile that is not the account's", "bea@example.org", "bea-pass-1", "Notch", "", {}, "不属于"},
      {"one profile", "alex@example.org", "alex-pass-1", "", "AlexSkin", {}, ""},
      {"the chosen profile by name", "bea@example.org", "bea-pass-1", "BeaTwo", "BeaTwo", {}, ""},
      {"the chosen profile by its dashed id",
       "bea@example.org",
       "bea-pass-1",
       normalizeUUID(kBeaOne),
       "BeaOne",
       {},
       ""},
  };
  for (const Case& c : cases) {
    size_t invalidatedBefore = site->invalidated().size();
    auto r = signIn(c.user, c.password, c.profile);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_NE(r.msg().find(c.error), std::string::npos) << c.what << ": " << r.msg();
    } else {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.msg();
    }
    if (!c.offer.empty()) {
      ASSERT_TRUE(r.ok() && !r->account) << c.what;
      std::vector<std::string> names;
      for (const auto& p : r->profiles) names.push_back(p.name);
      EXPECT_EQ(names, c.offer) << c.what;
      // The token of a sign-in that chose nothing is given back at once.
      EXPECT_EQ(site->invalidated().size(), invalidatedBefore + 1) << c.what;
    }
    if (c.signedInAs.empty()) {
      expectKeeperIntact(c.what);
      continue;
    }
    AccountInfo a = account();
    EXPECT_EQ(a.Name, c.signedInAs) << c.what;
    EXPECT_EQ(a.Mode, AccountMode::Yggdrasil) << c.what;
    EXPECT_EQ(a.Server, site->apiRoot()) << c.what;
    // The stored token is one the server still honours, bound to the profile.
    ASSERT_TRUE(yggRenewIfNeeded(*app, idOf(c.signedInAs)).ok()) << c.what;
    EXPECT_EQ(account().Token, a.Token) << c.what;
    keepOffline();
  }
  for (const char* who : {"AlexSkin", "BeaTwo", "BeaOne"}) EXPECT_FALSE(idOf(who).empty()) << who;
  EXPECT_EQ(yggLogin(*app, "http://unknown.example", "alex@example.org", "alex-pass-1", "").kind(),
            ErrorKind::BadRequest);
  // A server that does not answer: the sign-in ends with its wait.
  site->script().hang("/skin/api/yggdrasil/authserver/authenticate", true);
  auto hung = signIn("alex@example.org", "alex-pass-1");
  ASSERT_FALSE(hung.ok());
  EXPECT_NE(hung.msg().find("无法连接"), std::string::npos) << hung.msg();
  expectKeeperIntact("hanging server");
}

TEST_F(YggdrasilAccount, RenewalChecksThenRefreshesAndAsksForANewSignInWhenRefused) {
  ASSERT_TRUE(addYggServer(*app, site->address()).ok());
  ASSERT_TRUE(signIn("alex@example.org", "alex-pass-1").ok());
  ASSERT_TRUE(signIn("bea@example.org", "bea-pass-1", "BeaTwo").ok());
  const std::string alex = idOf("AlexSkin"), bea = idOf("BeaTwo");
  auto tokenOf = [&](const std::string& id) { return app->part<AccountStore>().entry(id)->Token; };
  struct Step {
    const char* what;
    std::function<void()> server;
    std::string id;
    bool renews;  // a new token stored
    ErrorKind fails;
  };
  const ErrorKind ok = ErrorKind::Failed;
  const Step steps[] = {
      {"a valid token is only checked", [] {}, bea, false, ok},
      {"a stale token of the current account", [&] { site->makeTokensStale(); }, bea, true, ok},
      {"a stale token of another account", [] {}, alex, true, ok},
      {"revoked", [&] { site->revokeTokens(); }, bea, false, ErrorKind::Refused},
  };
  for (const Step& s : steps) {
    s.server();
    std::string before = tokenOf(s.id);
    size_t refreshes = site->count("refresh");
    Status st = yggRenewIfNeeded(*app, s.id);
    EXPECT_EQ(st.ok() ? ok : st.kind(), s.fails) << s.what;
    EXPECT_EQ(tokenOf(s.id) != before, s.renews) << s.what;
    EXPECT_EQ(site->count("refresh"), refreshes + (s.renews || !st.ok() ? 1 : 0)) << s.what;
    // The current account stays current; its record follows its entry.
    EXPECT_EQ(account().Name, "BeaTwo") << s.what;
    EXPECT_EQ(account().Token, tokenOf(bea)) << s.what;
  }
  EXPECT_FALSE(account().Online);
  EXPECT_TRUE(app->part<AccountStore>().entry(alex)->Online);
  EXPECT_EQ(readAccountFile(dir, app->accountFile())->Token, tokenOf(bea));

  // The API root moves: the accounts of the old one sign in anew, and their
  // tokens never go to the new root.
  fakeworld::YggdrasilServer moved(world, "/skin2", "Moved");
  site->setApiLocation(moved.apiPath() + "/");
  ASSERT_TRUE(addYggServer(*app, site->address()).ok());
  world.clearLog();
  Status st = renewAccount(*app, alex);
  EXPECT_EQ(st.kind(), ErrorKind::Refused);
  EXPECT_NE(st.msg().find("API 地址已变更"), std::string::npos) << st.msg();
  EXPECT_TRUE(world.requests().empty());
  EXPECT_NE(join(logs(), "\n").find("其账户需重新登录"), std::string::npos);
}

TEST_F(YggdrasilAccount, RemovingAnAccountGivesItsTokenBackToTheServerThatIssuedIt) {
  ASSERT_TRUE(addYggServer(*app, site->address()).ok());
  ASSERT_TRUE(signIn("alex@example.org", "alex-pass-1").ok());
  std::string alexToken = account().Token;
  ASSERT_TRUE(signIn("bea@example.org", "bea-pass-1", "BeaOne").ok());
  std::string beaToken = account().Token;
  ASSERT_TRUE(removeAccount(*app, idOf("AlexSkin")).ok());
  ASSERT_TRUE(removeAccount(*app, idOf("BeaOne")).ok());  // the current one: a sign-out
  EXPECT_EQ(site->invalidated(), (std::vector<std::string>{alexToken, beaToken}));
  EXPECT_TRUE(app->part<AccountStore>().entries().empty());
  EXPECT_EQ(account().Name, "");
}

TEST_F(YggdrasilAccount, TheAgentIsFetchedOnceVerifiedAndKept) {
  fakeworld::AuthlibArtifacts artifacts(world, "PK\x03\x04 the agent's bytes");
  const std::string jar = joinPath(dir, "authlib-injector.jar");
  auto fetches = [&](const std::string& prefix) { return world.countRequests(prefix + "/artifact/latest.json"); };
  const std::string mirror = "/mirrors/authlib-injector";
  struct Step {
    const char* what;
    std::function<void()> before;
    size_t official, mirrored;  // documents fetched by the step
    bool ok;
  };
  const Step steps[] = {
      {"the first launch downloads it", [] {}, 1, 0, true},
      {"the next one uses the kept jar", [] {}, 0, 0, true},
      {"a jar changed on disk is fetched again", [&] { ASSERT_TRUE(writeFile(jar, "tampered").ok()); }, 1, 0, true},
      {"a digest that does not match: the mirror",
       [&] {
         artifacts.breakOfficial(true);
         fs::remove(jar);
       },
       1, 1, true},
      {"the mirror first when it is the chosen source",
       [&] {
         app->settings.update([](Settings& s) { s.Mirror = "bmclapi"; });
         fs::remove(jar);
       },
       0, 1, true},
      {"both fail: no jar",
       [&] {
         world.addFault(mirror + "/artifact/latest.json", fakeworld::Fault{{404}});
         fs::remove(jar);
       },
       1, 1, false},
  };
  for (const Step& s : steps) {
    s.before();
    size_t official = fetches(""), mirrored = fetches(mirror);
    auto got = ensureAuthlibInjector(*app);
    EXPECT_EQ(got.ok(), s.ok) << s.what << ": " << (got.ok() ? "" : got.msg());
    EXPECT_EQ(fetches("") - official, s.official) << s.what;
    EXPECT_EQ(fetches(mirror) - mirrored, s.mirrored) << s.what;
    if (s.ok) {
      EXPECT_EQ(*got, jar) << s.what;
      auto kept = readFile(jar);
      EXPECT_EQ(kept.ok() ? *kept : "", artifacts.jar()) << s.what;
    } else {
      EXPECT_FALSE(fs::exists(jar)) << s.what;
      EXPECT_FALSE(fs::exists(jar + ".part")) << s.what;
    }
  }

  YggServer srv{"a", "http://skins.example/api/yggdrasil", "S", base64Encode(R"({"meta": {"serverName": "S"}})")};
  EXPECT_EQ(authlibArguments("/data/authlib-injector.jar", srv),
            (std::vector<std::string>{"-javaagent:/data/authlib-injector.jar=http://skins.example/api/yggdrasil",
                                      "-Dauthlibinjector.side=client",
                                      "-Dauthlibinjector.yggdrasil.prefetched=" + srv.metadata}));
}

}  // namespace
