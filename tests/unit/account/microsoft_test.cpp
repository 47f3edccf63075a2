// Microsoft sign-in against fakeworld's chain: the device-code flow, every
// failure text, cancel and sign-out racing the poll, renewal.
#include "account/microsoft.h"
#include "fixture.h"

namespace {

using accounttest::kUnit;
using accounttest::WorldFixture;
using fakeworld::Canned;

struct MicrosoftSignIn : WorldFixture {
  Json state() { return msStateSnapshot(*app); }
  // Waits for the flow to leave "pending".
  std::string finalStatus() {
    waitUntil([&] { return state()["status"] != "pending"; });
    return state()["status"];
  }
  Json startOk() {
    auto r = msStartLogin(*app);
    EXPECT_TRUE(r.ok()) << r.msg();
    return r.ok() ? *r : Json();
  }
  // A Microsoft account with Java whose token ends in secondsLeft.
  AccountInfo javaAccount(int64_t secondsLeft) {
    AccountInfo a;
    a.Name = "Old";
    a.UUID = "11111111-2222-3333-4444-555555555555";
    a.Token = "old-minecraft-token";
    a.Online = true;
    a.Mode = AccountMode::Microsoft;
    a.RefreshToken = ms->issueRefreshToken();
    a.XUID = ms->userHash();
    a.ExpiresAt = nowUnix() + secondsLeft;
    a.GamerTag = "Old";
    a.JavaOwned = true;
    app->part<AccountStore>().replace(*app, a);
    return a;
  }
};

TEST_F(MicrosoftSignIn, DeviceCodeFlowPendingSlowDownThenSuccess) {
  ms->scriptPolls({"authorization_pending", "slow_down", "ok"});
  int64_t started =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  Json r = startOk();
  EXPECT_EQ(r, (Json{{"ok", true},
                     {"running", true},
                     {"status", "pending"},
                     {"msg", "等待在浏览器里输入代码并登录"},
                     {"userCode", "FAKE-CODE"},
                     {"verify", "https://www.microsoft.com/link"},
                     {"interval", 1},
                     {"expires", 900}}));
  ASSERT_EQ(finalStatus(), "ok");
  EXPECT_EQ(state()["msg"], "微软账户登录成功");
  EXPECT_EQ(state()["running"], false);

  // The stand-in saw one interval, another, then the interval plus 5 s.
  auto t = ms->pollTimesMs();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_GE(t[0] - started, 1 * kUnit);
  EXPECT_GE(t[1] - t[0], 1 * kUnit);
  EXPECT_GE(t[2] - t[1], 6 * kUnit);

  AccountInfo a = account();
  EXPECT_EQ(a.Mode, AccountMode::Microsoft);
  EXPECT_EQ(a.Name, ms->profileName());
  EXPECT_EQ(a.UUID, "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
  EXPECT_EQ(a.XUID, ms->userHash());
  EXPECT_EQ(a.GamerTag, ms->gamerTag());
  EXPECT_TRUE(a.JavaOwned);
  EXPECT_TRUE(a.Online);
  EXPECT_EQ(a.Token.rfind("mc-", 0), 0u);
  EXPECT_EQ(a.RefreshToken.rfind("msr-", 0), 0u);
  EXPECT_NEAR(static_cast<double>(a.ExpiresAt), static_cast<double>(nowUnix() + 86400 - 60), 5);
  // The Microsoft token went to Xbox Live only; the Minecraft token to the profile only.
  for (const auto& req : world.requests()) {
    if (req.path == "/minecraft/profile")
      EXPECT_EQ(req.authorization, "Bearer " + a.Token);
    else
      EXPECT_EQ(req.authorization, "") << req.path;
  }
}

TEST_F(MicrosoftSignIn, PollOutcomesAsTable) {
  struct Case {
    std::vector<std::string> polls;
    Canned canned;  // status 0: none
    std::string status, msg;
  } cases[] = {
      {{"authorization_declined"}, {0, ""}, "error", "你拒绝了本次登录授权"},
      {{"expired_token"}, {0, ""}, "expired", "设备码已过期，请重新发起登录"},
      {{"invalid_client"}, {0, ""}, "error", "令牌交换失败（HTTP 400）"},
      {{"no_access_token"}, {0, ""}, "error", "微软未返回访问令牌"},
      {{}, {400, R"({"error": "bad", "error_description": "设备码无效"})"}, "error", "设备码无效"},
      {{}, {500, "<html>"}, "error", "令牌交换失败（HTTP 500）"},
  };
  for (const auto& c : cases) {
    ms->scriptPolls(c.polls);
    if (c.canned.status) ms->script().queue("/oauth20_token.srf", c.canned);
    startOk();
    EXPECT_EQ(finalStatus(), c.status) << c.msg;
    EXPECT_EQ(state()["msg"], c.msg);
    EXPECT_EQ(state()["running"], false);
    EXPECT_EQ(account().Mode, AccountMode::Offline) << c.msg;
  }
}

TEST_F(MicrosoftSignIn, ExpiryEndsPollingAndOddLifetimesAreBounded) {
  Json reply = ms->deviceCodeReply();
  reply["expires_in"] = 3;
  reply["interval"] = 1;
  ms->setDeviceCodeReply(reply);
  // Far more pending answers than three seconds can use up, so only the lifetime can end this
  // flow.
  ms->scriptPolls(std::vector<std::string>(100, "authorization_pending"));
  startOk();
  EXPECT_EQ(finalStatus(), "expired");
  EXPECT_EQ(state()["msg"], "设备码已过期，请重新发起登录");
  // With an interval of 1 and a lifetime of 3, polls can fall at seconds 1, 2 and 3 at the latest.
  EXPECT_LE(ms->pollTimesMs().size(), 3u);

  // Zero, negative, null or non-numeric values become 5 and 900, and huge ones are cut to a day.
  // An interval longer than the lifetime is cut to it, so 600 with 30 gives 30.
  struct Case {
    Json interval, expires;
    int64_t wantInterval, wantExpires;
  } cases[] = {
      {0, 0, 5, 900}, {-3, "soon", 5, 900}, {nullptr, nullptr, 5, 900}, {1e12, 1e15, 86400, 86400}, {600, 30, 30, 30},
  };
  for (const auto& c : cases) {
    reply["interval"] = c.interval;
    reply["expires_in"] = c.expires;
    ms->setDeviceCodeReply(reply);
    Json r = startOk();
    EXPECT_EQ(r["interval"], c.wantInterval) << c.interval << " " << c.expires;
    EXPECT_EQ(r["expires"], c.wantExpires) << c.interval << " " << c.expires;
    // Without the cancel, the next start would meet a flow still pending and could return its code
    // instead of reading the changed reply.
    msCancelLogin(*app);
  }
}

TEST_F(MicrosoftSignIn, StartFailuresAsTable) {
  keepOffline();
  struct Case {
    Canned canned;
    std::string msg;
  } cases[] = {
      {{500, "{}"}, "申请设备码失败：微软返回 HTTP 500"},
      {{400, R"({"error_description": "客户端无效"})"}, "申请设备码失败：客户端无效"},
      {{200, R"({"user_code": "ABCD"})"}, "微软返回的设备码不完整"},
      {{200, R"({"user_code": 5, "device_code": "d"})"}, "微软返回的设备码不完整"},
      {{200, "not json"}, "微软返回的设备码不完整"},
      {{200, ""}, "微软返回的设备码不完整"},
  };
  for (const auto& c : cases) {
    ms->script().queue("/oauth20_connect.srf", c.canned);
    // A failure to get a device code is returned by the start itself and leaves no flow running,
    // so there is no final status to wait for.
    auto r = msStartLogin(*app);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.msg(), c.msg);
    EXPECT_EQ(state()["running"], false);
  }
  // The request now ends by the shortened timeout of 1500 ms. Only the prefix is compared, because
  // the transport error text follows it.
  ms->script().hang("/oauth20_connect.srf", true);
  auto r = msStartLogin(*app);
  EXPECT_EQ(r.msg().rfind("无法连接微软登录服务器：", 0), 0u) << r.msg();
  expectKeeperIntact("start failures");
}

TEST_F(MicrosoftSignIn, XErrCodesAsTable) {
  struct Case {
    // The codes lie above 2147483647, so they do not fit a signed 32-bit integer.
    int64_t code;
    std::string msg;
  } cases[] = {
      {2148916233LL, "这个微软账户还没有 Xbox 档案，请先在 https://www.xbox.com 登录一次以创建档案"},
      {2148916235LL, "该账户所在地区不支持 Xbox Live（常见于部分受限地区账户）"},
      {2148916236LL, "该账户需要完成年龄验证（成年验证）后才能使用 Xbox Live"},
      {2148916237LL, "该账户需要完成年龄验证（成年验证）后才能使用 Xbox Live"},
      {2148916238LL, "该账户是儿童账户，需要家长把它加入 Microsoft 家庭组后再登录"},
      {2148916239LL, "XSTS 授权被拒绝（错误码 2148916239）"},
  };
  // Calls the step directly, without a flow. Two codes share the age text, and 2148916239 has no
  // text of its own, so its number is shown.
  for (const auto& c : cases) {
    ms->setXErr(c.code);
    auto r = msXSTS("any-xbl-token");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.msg(), c.msg);
  }
  ms->setXErr(0);
  EXPECT_EQ(msXSTS("unknown-token").msg(), "XSTS 授权失败（HTTP 401）");
  ms->script().queue("/xsts/authorize", Canned{401, R"({"XErr": "2148916238"})"});
  EXPECT_EQ(msXSTS("t").msg(), "XSTS 授权失败（HTTP 401）");  // only a number is a code

  // A whole flow ends with the child-account text in its state.
  ms->setXErr(2148916238LL);
  keepOffline();
  startOk();
  EXPECT_EQ(finalStatus(), "error");
  EXPECT_EQ(state()["msg"], "该账户是儿童账户，需要家长把它加入 Microsoft 家庭组后再登录");
  expectKeeperIntact("xerr");
}

TEST_F(MicrosoftSignIn, ChainStepFailuresAsTable) {
  EXPECT_EQ(msXboxLive("not-issued").msg(), "Xbox Live 认证失败（HTTP 401）");
  // A success status is not enough: an empty token fails the step, and the message still carries
  // the 200.
  ms->script().queue("/user/authenticate", Canned{200, R"({"Token": ""})"});
  EXPECT_EQ(msXboxLive("x").msg(), "Xbox Live 认证失败（HTTP 200）");
  EXPECT_EQ(msMinecraftLogin("uhs-4242", "bad").msg(), "Invalid app registration");
  ms->script().queue("/authentication/login_with_xbox", Canned{500, "{}"});
  EXPECT_EQ(msMinecraftLogin("a", "b").msg(), "Minecraft 服务登录失败（HTTP 500）");
  ms->script().queue("/authentication/login_with_xbox",
                     Canned{200, R"({"access_token": "mc-tok-1", "expires_in": -4})"});
  auto mc = msMinecraftLogin("a", "b");
  ASSERT_TRUE(mc.ok());
  // A lifetime that is not positive is replaced by one day, so -4 cannot yield a token that has
  // expired on arrival.
  EXPECT_EQ(mc->expiresIn, 86400);
  ms->script().queue("/minecraft/profile", Canned{404, "{}"});
  auto nj = msFetchProfile("x");
  // Having no Java edition is told apart by the error itself, not by its text; a whole flow ends
  // as "nojava" in that case, not as "error".
  EXPECT_TRUE(isNoJava(nj.error()));
  EXPECT_EQ(nj.msg(), "该微软账户名下没有 Minecraft Java 版（未购买或未到账）");
  ms->script().queue("/minecraft/profile", Canned{200, R"({"id": "", "name": "x"})"});
  EXPECT_EQ(msFetchProfile("x").msg(), "获取 Minecraft 档案失败（HTTP 200）");
  // Services that never answer: each step names itself and the transport error.
  struct Hang {
    std::string path, prefix;
    std::function<std::string()> step;
  } hangs[] = {
      {"/user/authenticate", "Xbox Live 认证请求失败：", [] { return msXboxLive("x").msg(); }},
      {"/xsts/authorize", "XSTS 授权请求失败：", [] { return msXSTS("x").msg(); }},
      {"/authentication/login_with_xbox", "Minecraft 服务登录请求失败：",
       [] { return msMinecraftLogin("a", "b").msg(); }},
      {"/minecraft/profile", "获取 Minecraft 档案失败：", [] { return msFetchProfile("x").msg(); }},
  };
  for (const auto& h : hangs) {
    ms->script().hang(h.path, true);
    std::string msg = h.step();
    EXPECT_EQ(msg.rfind(h.prefix, 0), 0u) << msg;
    EXPECT_GT(msg.size(), h.prefix.size()) << msg;
  }
}

TEST_F(MicrosoftSignIn, UserHashMismatchStoresNothingAndNoJavaKeepsTheXboxAccount) {
  keepOffline();
  ms->setXstsUserHash("uhs-other");
  startOk();
  EXPECT_EQ(finalStatus(), "error");
  EXPECT_EQ(state()["msg"], "Xbox 用户哈希不一致，登录结果不可信");
  expectKeeperIntact("mismatch");

  ms->setXstsUserHash("");
  ms->setNoJava(true);
  startOk();
  EXPECT_EQ(finalStatus(), "nojava");
  EXPECT_EQ(state()["msg"], "微软账户已登录，但名下没有 Minecraft Java 版");
  AccountInfo a = account();
  EXPECT_EQ(a.Mode, AccountMode::Microsoft);
  EXPECT_EQ(a.Name, ms->gamerTag());
  EXPECT_FALSE(a.JavaOwned);
  EXPECT_EQ(a.Token, "");
  EXPECT_EQ(a.UUID, "");
  EXPECT_FALSE(a.RefreshToken.empty());
}

TEST_F(MicrosoftSignIn, CancelAndSignOutEndAWaitingPoll) {
  Json reply = ms->deviceCodeReply();
  reply["interval"] = 3;
  ms->setDeviceCodeReply(reply);
  startOk();
  msCancelLogin(*app);
  EXPECT_EQ(state()["status"], "cancel");
  EXPECT_EQ(state()["msg"], "已取消微软登录");
  EXPECT_EQ(state()["running"], false);

  startOk();
  msLogout(*app);
  EXPECT_EQ(state()["status"], "");
  EXPECT_EQ(state()["userCode"], "");
  std::this_thread::sleep_for(std::chrono::milliseconds(5 * kUnit));
  // Neither poll asked again, and no sign-in came back after the sign-out.
  EXPECT_TRUE(ms->pollTimesMs().empty());
  EXPECT_EQ(account().Mode, AccountMode::Offline);
  EXPECT_EQ(state()["status"], "");
}

TEST_F(MicrosoftSignIn, SignOutWhileTheChainRunsWins) {
  ms->script().hang("/minecraft/profile", true);
  startOk();
  ASSERT_TRUE(waitUntil([&] { return ms->script().arrivals("/minecraft/profile") == 1; }));
  msLogout(*app);
  ms->script().release();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(account().Mode, AccountMode::Offline);
  EXPECT_EQ(account().Name, "");
  EXPECT_EQ(state()["status"], "");
}

TEST_F(MicrosoftSignIn, TwoStartsAtOnceAskForOneDeviceCode) {
  ms->script().hang("/oauth20_connect.srf", true);
  Result<Json> a = err(""), b = err("");
  std::thread t1([&] { a = msStartLogin(*app); });
  // The first request must be at the server before the second start begins, so that the two really
  // overlap.
  ASSERT_TRUE(waitUntil([&] { return ms->script().arrivals("/oauth20_connect.srf") == 1; }));
  std::thread t2([&] { b = msStartLogin(*app); });
  // Lets the second start reach its wait while the first is held. Had it asked for a code of its
  // own, two arrivals would be counted below.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ms->script().hang("/oauth20_connect.srf", false);
  t1.join();
  t2.join();
  ASSERT_TRUE(a.ok()) << a.msg();
  ASSERT_TRUE(b.ok()) << b.msg();
  EXPECT_EQ((*a)["userCode"], (*b)["userCode"]);
  EXPECT_EQ(ms->script().arrivals("/oauth20_connect.srf"), 1u);
  msCancelLogin(*app);
}

TEST_F(MicrosoftSignIn, RenewsAtHundredSecondsLeftNotAtTwoHundred) {
  // The renewal limit lies between the two lifetimes: 200 seconds left makes no refresh request,
  // 100 seconds left makes one.
  AccountInfo fresh = javaAccount(200);
  ASSERT_TRUE(msRefreshIfNeeded(*app).ok());
  EXPECT_EQ(ms->refreshGrants(), 0u);
  EXPECT_EQ(account().Token, fresh.Token);

  AccountInfo old = javaAccount(100);
  ASSERT_TRUE(msRefreshIfNeeded(*app).ok());
  EXPECT_EQ(ms->refreshGrants(), 1u);
  AccountInfo now = account();
  EXPECT_NE(now.Token, old.Token);
  EXPECT_NE(now.RefreshToken, old.RefreshToken);  // the rotated one is kept
  EXPECT_GT(now.ExpiresAt, nowUnix() + 3600);
  EXPECT_NE(readFile(dir + "/tovra.log").value().find("[微软] 令牌已自动续期"), std::string::npos);
}

TEST_F(MicrosoftSignIn, AnAccountNotInUseIsRenewedInItsEntryAndStaysNotInUse) {
  AccountInfo old = javaAccount(100);
  const std::string id = app->part<AccountStore>().currentId();
  keepOffline();
  ASSERT_TRUE(msRenewIfNeeded(*app, id).ok());
  EXPECT_EQ(ms->refreshGrants(), 1u);
  AccountInfo renewed = *app->part<AccountStore>().entry(id);
  EXPECT_NE(renewed.Token, old.Token);
  EXPECT_GT(renewed.ExpiresAt, nowUnix() + 3600);
  expectKeeperIntact("after renewing the other account");
  // The list on disk holds the renewed tokens; the next start finds them.
  auto list = readAccountsFile(dir, app->accountsFile());
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->front().info.Token, renewed.Token);
  // Another kind's client token never goes to Microsoft.
  AccountInfo ygg;
  ygg.Name = "Skin";
  ygg.Mode = AccountMode::Yggdrasil;
  ygg.Token = "ygg-access-1";
  ygg.RefreshToken = "ygg-client-1";
  app->part<AccountStore>().replace(*app, ygg);
  EXPECT_TRUE(msRefreshRoute(*app).status.ok());  // nothing to renew for that kind
  EXPECT_FALSE(msRefreshFullChain(*app).ok());
  for (const auto& r : world.requests()) EXPECT_EQ(r.body.find("ygg-client-1"), std::string::npos) << r.path;
}

TEST_F(MicrosoftSignIn, RefusedAndMissingRefreshTokens) {
  AccountInfo a = javaAccount(0);
  ms->refuseRefresh(true);
  EXPECT_EQ(msRefreshIfNeeded(*app).msg(), "微软令牌刷新被拒绝，请重新登录微软账户");
  // A refused renewal changes neither the account in memory nor the one on disk.
  EXPECT_EQ(account().Token, a.Token);
  EXPECT_EQ(readAccountFile(dir, app->accountFile())->RefreshToken, a.RefreshToken);

  MsRefreshOutcome out = msRefreshRoute(*app);
  EXPECT_TRUE(out.triedFullChain);
  EXPECT_EQ(out.status.msg(), "微软令牌刷新被拒绝，请重新登录微软账户");
  EXPECT_EQ(account().ExpiresAt, 0);  // forced in memory only
  EXPECT_EQ(readAccountFile(dir, app->accountFile())->ExpiresAt, a.ExpiresAt);

  // With no refresh token the full chain is not tried, and the route reports the expiry message of
  // msRefreshIfNeeded rather than that of msRefreshFullChain.
  app->part<AccountStore>().update(*app, [](AccountInfo& x) { x.RefreshToken.clear(); });
  EXPECT_EQ(msRefreshIfNeeded(*app).msg(), "微软令牌已过期，请重新登录微软账户");
  EXPECT_EQ(msRefreshFullChain(*app).msg(), "没有可用的微软刷新令牌，请重新登录");
  out = msRefreshRoute(*app);
  EXPECT_FALSE(out.triedFullChain);
  EXPECT_EQ(out.status.msg(), "微软令牌已过期，请重新登录微软账户");

  ms->refuseRefresh(false);
  ms->script().hang("/oauth20_token.srf", true);
  javaAccount(0);
  EXPECT_EQ(msRefreshIfNeeded(*app).msg().rfind("刷新微软令牌失败：", 0), 0u);

  // Not a Java-owning Microsoft account: nothing to do.
  keepOffline();
  EXPECT_TRUE(msRefreshRoute(*app).status.ok());
}

TEST_F(MicrosoftSignIn, SignOutDuringARenewalIsNotUndone) {
  javaAccount(0);
  ms->script().hang("/user/authenticate", true);
  Status st;
  std::thread t([&] { st = msRefreshIfNeeded(*app); });
  ASSERT_TRUE(waitUntil([&] { return ms->script().arrivals("/user/authenticate") == 1; }));
  msLogout(*app);
  ms->script().release();
  t.join();
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(account().Mode, AccountMode::Offline);
  EXPECT_EQ(account().Name, "");
}

}  // namespace
