#include "account/microsoft.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "account/account.h"
#include "app/app.h"
#include "app/identity.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/waits.h"
#include "base/clock.h"
#include "base/strings.h"
#include "net/http.h"

namespace {

const char* const kClientId = "00000000402b5328";
const char* const kScope = "XboxLive.signin offline_access";
const char* const kDeviceLinkPage = "https://www.microsoft.com/link";
const char* const kXblSiteName = "user.auth.xboxlive.com";
const char* const kXblRelyingParty = "http://auth.xboxlive.com";
const char* const kMcRelyingParty = "rp://api.minecraftservices.com/";
const char* const kXboxSite = "https://www.xbox.com";
const char* const kExpiredMsg = "设备码已过期，请重新发起登录";
const char* const kPendingMsg = "等待在浏览器里输入代码并登录";
// Device-code lifetimes beyond a day are not believed; the interval never
// outlasts the lifetime.
constexpr int64_t kMaxExpiresSec = 86400;

// Builds a form body: a space becomes "+", and a byte outside the unreserved set becomes %XX. "a
// b:c" gives "a+b%3Ac".
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& form) {
  std::string out;
  for (const auto& [k, v] : form) {
    if (!out.empty()) out += '&';
    for (const std::string* part : {&k, &v}) {
      // The bytes must be unsigned: isalnum is undefined for negative values, and "%02X" would
      // print a sign-extended number for bytes above 127.
      for (unsigned char c : *part) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
          out += static_cast<char>(c);
        else if (c == ' ')
          out += '+';
        else
          out += strf("%%%02X", c);
      }
      // The "=" follows the key alone; comparing addresses tells key from value even when their
      // texts are equal.
      if (part == &k) out += '=';
    }
  }
  return out;
}

struct MsReply {
  Json body;  // an object; empty when the reply was not one
  long status = 0;
};

Result<MsReply> msExchange(ServiceCall call, const std::atomic<bool>* abort = nullptr) {
  call.headers.push_back("Accept: application/json");
  call.userAgent = kUserAgentDownload;
  call.timeoutMs = waits().msTimeoutMs;
  call.abort = abort;
  auto got = callService(call);
  if (!got.ok()) return got.error();
  auto parsed = parseJson(got->body);
  MsReply r;
  r.status = got->status;
  r.body = parsed.ok() && parsed->is_object() ? std::move(*parsed) : Json::object();
  return r;
}

Result<MsReply> msPostForm(const std::string& url, const std::vector<std::pair<std::string, std::string>>& form,
                           const std::atomic<bool>* abort = nullptr) {
  ServiceCall c;
  c.method = "POST";
  c.url = url;
  c.headers = {"Content-Type: application/x-www-form-urlencoded"};
  c.body = formEncode(form);
  return msExchange(std::move(c), abort);
}

Result<MsReply> msPostJSON(const std::string& url, const Json& value) {
  ServiceCall c;
  c.method = "POST";
  c.url = url;
  c.headers = {"Content-Type: application/json"};
  c.body = value.dump();
  return msExchange(std::move(c));
}

std::string tokenURL() { return serviceURLs().msLogin + "/oauth20_token.srf"; }

// "DisplayClaims" → "xui"[0] → key, empty when any step is missing.
std::string xuiClaim(const Json& body, const char* key) {
  auto dc = body.find("DisplayClaims");
  if (dc == body.end() || !dc->is_object()) return "";
  auto xui = dc->find("xui");
  if (xui == dc->end() || !xui->is_array() || xui->empty() || !(*xui)[0].is_object()) return "";
  return jStr((*xui)[0], key);
}

int64_t positiveOr(const Json& body, const char* key, int64_t fallback) {
  long long v = Lenient(body).integer(key);
  // Zero and negative numbers give the fallback, so a lifetime or an interval taken through here
  // is at least 1.
  return v > 0 ? v : fallback;
}

}  // namespace

// ---- the chain ----

Result<XboxToken> msXboxLive(const std::string& msAccessToken) {
  Json req{{"Properties", {{"AuthMethod", "RPS"}, {"SiteName", kXblSiteName}, {"RpsTicket", "d=" + msAccessToken}}},
           {"RelyingParty", kXblRelyingParty},
           {"TokenType", "JWT"}};
  auto r = msPostJSON(serviceURLs().xblUser + "/user/authenticate", req);
  if (!r.ok()) return err("Xbox Live 认证请求失败：" + r.msg());
  // The user hash and gamer tag may be empty here without failing the step; applyMSA judges the
  // hash once it has both replies.
  XboxToken t{jStr(r->body, "Token"), xuiClaim(r->body, "uhs"), xuiClaim(r->body, "gtg")};
  if (r->status != 200 || t.token.empty()) return err(strf("Xbox Live 认证失败（HTTP %ld）", r->status));
  // Registered before it is returned, so no later log line can show it.
  registerSecret(t.token);
  return t;
}

std::string msXErrText(int64_t code) {
  // The codes do not fit a signed 32-bit integer (2148916233 is above 2147483647), hence int64_t
  // and the LL literals.
  switch (code) {
    case 2148916233LL: return std::string("这个微软账户还没有 Xbox 档案，请先在 ") + kXboxSite + " 登录一次以创建档案";
    case 2148916235LL: return "该账户所在地区不支持 Xbox Live（常见于部分受限地区账户）";
    case 2148916236LL:
    case 2148916237LL: return "该账户需要完成年龄验证（成年验证）后才能使用 Xbox Live";
    case 2148916238LL: return "该账户是儿童账户，需要家长把它加入 Microsoft 家庭组后再登录";
    default: return strf("XSTS 授权被拒绝（错误码 %lld）", static_cast<long long>(code));
  }
}

Result<XboxToken> msXSTS(const std::string& xblToken) {
  // The Xbox Live token goes in as the user token, and the relying party names the Minecraft
  // services, where msMinecraftLogin presents the result.
  Json req{{"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", Json::array({xblToken})}}},
           {"RelyingParty", kMcRelyingParty},
           {"TokenType", "JWT"}};
  auto r = msPostJSON(serviceURLs().xsts + "/xsts/authorize", req);
  if (!r.ok()) return err("XSTS 授权请求失败：" + r.msg());
  XboxToken t{jStr(r->body, "Token"), xuiClaim(r->body, "uhs"), xuiClaim(r->body, "gtg")};
  if (r->status == 200 && !t.token.empty()) {
    registerSecret(t.token);
    return t;
  }
  // A numeric XErr gives a text the player can act on; without one the HTTP status has to do. The
  // parser keeps non-negative integers as unsigned, so both forms are handled.
  if (auto x = r->body.find("XErr"); x != r->body.end() && x->is_number_integer())
    return err(msXErrText(x->is_number_unsigned() ? static_cast<int64_t>(x->get<uint64_t>()) : x->get<int64_t>()));
  return err(strf("XSTS 授权失败（HTTP %ld）", r->status));
}

Result<MinecraftLogin> msMinecraftLogin(const std::string& userHash, const std::string& xstsToken) {
  auto r = msPostJSON(serviceURLs().mcServices + "/authentication/login_with_xbox",
                      Json{{"identityToken", "XBL3.0 x=" + userHash + ";" + xstsToken}});
  if (!r.ok()) return err("Minecraft 服务登录请求失败：" + r.msg());
  // Without a usable lifetime the token is taken to last 86400 seconds, one day. applyMSA works
  // out ExpiresAt from it.
  MinecraftLogin m{jStr(r->body, "access_token"), positiveOr(r->body, "expires_in", 86400)};
  if (r->status == 200 && !m.accessToken.empty()) {
    registerSecret(m.accessToken);
    return m;
  }
  std::string msg = jStr(r->body, "errorMessage");
  return err(msg.empty() ? strf("Minecraft 服务登录失败（HTTP %ld）", r->status) : msg);
}

// A literal, not a static Error: a poll thread may still compare against it
// while the process runs its exit-time destructors.
constexpr const char* kNoJavaText = "该微软账户名下没有 Minecraft Java 版（未购买或未到账）";

Error noJavaError() { return notFound(kNoJavaText); }

// Both kind and text are compared, because another NotFound error would share the kind.
bool isNoJava(const Error& e) { return e.kind == ErrorKind::NotFound && e.msg == kNoJavaText; }

Result<MinecraftProfile> msFetchProfile(const std::string& mcAccessToken) {
  ServiceCall c;
  c.url = serviceURLs().mcServices + "/minecraft/profile";
  c.headers = {"Authorization: Bearer " + mcAccessToken};
  auto r = msExchange(std::move(c));
  if (!r.ok()) return err("获取 Minecraft 档案失败：" + r.msg());
  // Tested before the general failure, since a 404 here answers the question of ownership and
  // leads to the "nojava" state.
  if (r->status == 404) return noJavaError();
  MinecraftProfile p{jStr(r->body, "id"), jStr(r->body, "name")};
  if (r->status != 200 || p.id.empty() || p.name.empty())
    return err(strf("获取 Minecraft 档案失败（HTTP %ld）", r->status));
  return p;
}

// ---- the sign-in state ----

struct MsFlow {
  std::mutex mu;
  std::condition_variable cv;
  // raised is guarded by mu and ends the wait between polls. cancelled says the same to code that
  // does not take mu, such as stillWanted under the account lock.
  bool raised = false;
  std::atomic<bool> cancelled{false};  // read by the transfer in flight

  void cancel() {
    {
      // Setting raised under the lock keeps a waiter from testing it, missing the change and then
      // sleeping through the notification.
      std::lock_guard lk(mu);
      raised = true;
      cancelled = true;
    }
    cv.notify_all();
  }
  // Waits ms milliseconds; true when cancelled meanwhile.
  bool waitCancelled(int64_t ms) {
    std::unique_lock lk(mu);
    // The predicate absorbs spurious wakes and also returns at once when the cancel came before
    // the wait began.
    return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return raised; });
  }
};

namespace {

// Where the device-code sign-in stands.
enum class SignIn { None, Pending, Ok, Error, Expired, NoJava, Cancelled };

const char* signInName(SignIn s) {
  switch (s) {
    case SignIn::None: return "";
    case SignIn::Pending: return "pending";
    case SignIn::Ok: return "ok";
    case SignIn::Error: return "error";
    case SignIn::Expired: return "expired";
    case SignIn::NoJava: return "nojava";
    case SignIn::Cancelled: return "cancel";
  }
  return "";
}

// The sign-in state lock and what it guards.
struct MsSignIn {
  std::mutex mu;
  std::condition_variable claimCv;
  bool claiming = false;  // a start is asking for a device code
  bool running = false;
  SignIn status = SignIn::None;
  std::string msg, userCode, verify, deviceCode;
  int64_t interval = 0, expires = 0;
  std::shared_ptr<MsFlow> flow;

  Json snapshotLocked() const {
    return Json{{"ok", true},           {"running", running}, {"status", signInName(status)}, {"msg", msg},
                {"userCode", userCode}, {"verify", verify},   {"interval", interval},         {"expires", expires}};
  }
  // Ends the current flow, if any: its poll wakes and leaves.
  void dropFlowLocked() {
    if (flow) flow->cancel();
    flow.reset();
    running = false;
  }
};

MsSignIn& signIn(App& app) { return app.part<MsSignIn>(); }

// The state a flow reaches, unless the flow was cancelled or replaced.
void setState(App& app, SignIn status, const std::string& msg) {
  MsSignIn& s = signIn(app);
  std::lock_guard lk(s.mu);
  s.status = status;
  s.msg = msg;
  s.running = status == SignIn::Pending;
}

void setFlowState(App& app, const std::shared_ptr<MsFlow>& flow, SignIn status, const std::string& msg) {
  if (!flow) return setState(app, status, msg);
  MsSignIn& s = signIn(app);
  std::lock_guard lk(s.mu);
  if (s.flow != flow || flow->cancelled) return;
  s.status = status;
  s.msg = msg;
  s.running = status == SignIn::Pending;
  if (!s.running) s.flow.reset();
}

}  // namespace

Json msStateSnapshot(App& app) {
  MsSignIn& s = signIn(app);
  std::lock_guard lk(s.mu);
  return s.snapshotLocked();
}

namespace {

void msPollLoop(App& app, std::string deviceCode, int64_t interval, int64_t expires, std::shared_ptr<MsFlow> flow) {
  const int64_t unit = waits().secondMs;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(expires * unit);
  int64_t intervalMs = interval * unit;
  for (;;) {
    // A device code that expires is reported when it does, however long
    // the interval Microsoft asked for.
    // Rounded up: a wait cut short by a fraction of a millisecond would
    // otherwise wake just before the deadline and poll once more.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (flow->waitCancelled(std::max<int64_t>(0, std::min<int64_t>(intervalMs, left.count())))) return;
    if (std::chrono::steady_clock::now() >= deadline) return setFlowState(app, flow, SignIn::Expired, kExpiredMsg);
    auto r = msPostForm(tokenURL(),
                        {{"client_id", kClientId},
                         {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                         {"device_code", deviceCode}},
                        &flow->cancelled);
    if (flow->cancelled) return;
    if (!r.ok()) continue;
    if (r->status != 200) {
      std::string e = jStr(r->body, "error");
      if (e == "authorization_pending") continue;
      if (e == "slow_down") {
        intervalMs += 5 * unit;
        continue;
      }
      if (e == "expired_token") return setFlowState(app, flow, SignIn::Expired, kExpiredMsg);
      if (e == "authorization_declined") return setFlowState(app, flow, SignIn::Error, "你拒绝了本次登录授权");
      std::string d = jStr(r->body, "error_description");
      return setFlowState(app, flow, SignIn::Error, d.empty() ? strf("令牌交换失败（HTTP %ld）", r->status) : d);
    }
    std::string access = jStr(r->body, "access_token");
    if (access.empty()) return setFlowState(app, flow, SignIn::Error, "微软未返回访问令牌");
    registerSecret(access);
    Status st = msApplyMSA(app, access, jStr(r->body, "refresh_token"), flow);
    if (st.ok()) return setFlowState(app, flow, SignIn::Ok, "微软账户登录成功");
    if (!isNoJava(st.error())) setFlowState(app, flow, SignIn::Error, st.msg());
    return;
  }
}

}  // namespace

Result<Json> msStartLogin(App& app) {
  MsSignIn& s = signIn(app);
  {
    // One flow at a time: a start that finds another asking for its code
    // waits for it and then reports that flow.
    std::unique_lock lk(s.mu);
    s.claimCv.wait(lk, [&] { return !s.claiming; });
    if (s.running) return s.snapshotLocked();
    s.claiming = true;
  }
  auto unclaim = [&] {
    {
      std::lock_guard lk(s.mu);
      s.claiming = false;
    }
    s.claimCv.notify_all();
  };
  auto r = msPostForm(serviceURLs().msLogin + "/oauth20_connect.srf",
                      {{"client_id", kClientId}, {"scope", kScope}, {"response_type", "device_code"}});
  if (!r.ok()) {
    unclaim();
    return badRequest("无法连接微软登录服务器：" + r.msg());
  }
  if (r->status != 200) {
    unclaim();
    std::string d = jStr(r->body, "error_description");
    return badRequest("申请设备码失败：" + (d.empty() ? strf("微软返回 HTTP %ld", r->status) : d));
  }
  std::string userCode = jStr(r->body, "user_code"), deviceCode = jStr(r->body, "device_code");
  if (userCode.empty() || deviceCode.empty()) {
    unclaim();
    return badRequest("微软返回的设备码不完整");
  }
  std::string verify = jStr(r->body, "verification_uri");
  if (verify.empty()) verify = kDeviceLinkPage;
  int64_t expires = std::min(positiveOr(r->body, "expires_in", 900), kMaxExpiresSec);
  int64_t interval = std::min(positiveOr(r->body, "interval", 5), expires);
  auto flow = std::make_shared<MsFlow>();
  Json reply;
  {
    std::lock_guard lk(s.mu);
    s.dropFlowLocked();
    s.flow = flow;
    s.running = true;
    s.status = SignIn::Pending;
    s.msg = kPendingMsg;
    s.userCode = userCode;
    s.verify = verify;
    s.interval = interval;
    s.expires = expires;
    s.deviceCode = deviceCode;
    s.claiming = false;
    reply = s.snapshotLocked();
  }
  s.claimCv.notify_all();
  logf("[微软] 设备码已生成：%s（%s）", userCode.c_str(), verify.c_str());
  std::thread(msPollLoop, std::ref(app), deviceCode, interval, expires, flow).detach();
  return reply;
}

void msCancelLogin(App& app) {
  MsSignIn& s = signIn(app);
  std::lock_guard lk(s.mu);
  s.dropFlowLocked();
  s.status = SignIn::Cancelled;
  s.msg = "已取消微软登录";
}

void msLogout(App& app) {
  MsSignIn& s = signIn(app);
  {
    std::lock_guard lk(s.mu);
    // A poll still waiting would otherwise sign the account in again later.
    s.dropFlowLocked();
    s.status = SignIn::None;
    s.msg.clear();
    s.userCode.clear();
    s.deviceCode.clear();
  }
  app.part<AccountStore>().replace(app, AccountInfo{}, "[微软] 已退出微软账户");
}

// ---- applying and renewing ----

namespace {

// msApplyMSA; renewedFrom: the refresh token a renewal of entry target
// started from (both empty for a sign-in).
Status applyMSA(App& app, const std::string& msAccessToken, const std::string& refreshToken,
                const std::shared_ptr<MsFlow>& flow, const std::string& renewedFrom, const std::string& target) {
  AccountStore& store = app.part<AccountStore>();
  // A renewal stores only over the account it renews (not over a sign-out or
  // another sign-in); a flow only while it is not cancelled.
  std::string renewing = renewedFrom;
  auto stillWanted = [&](const AccountInfo& now) {
    if (flow) return !flow->cancelled.load();
    if (renewing.empty()) return true;
    return now.Mode == AccountMode::Microsoft && now.RefreshToken == renewing;
  };
  // A sign-in makes its account the current one; a renewal changes the
  // entry it renews, whether or not that one is current.
  auto keep = [&](const AccountInfo& rec, const std::string& logLine) {
    if (target.empty()) return store.replaceIf(app, rec, stillWanted, logLine);
    return store.putIf(
        app, target,
        [&](AccountInfo& now) {
          if (!stillWanted(now)) return false;
          now = rec;
          return true;
        },
        logLine);
  };
  const Error superseded = err("微软账户已在别处退出或更换，本次登录结果未保存");

  auto xbl = msXboxLive(msAccessToken);
  if (!xbl.ok()) return xbl.error();
  auto xsts = msXSTS(xbl->token);
  if (!xsts.ok()) return xsts.error();
  if (xbl->userHash.empty() || xsts->userHash.empty() || xbl->userHash != xsts->userHash)
    return err("Xbox 用户哈希不一致，登录结果不可信");
  std::string tag = !xbl->gamerTag.empty() ? xbl->gamerTag : !xsts->gamerTag.empty() ? xsts->gamerTag : "Xbox 用户";
  const std::string& uhs = xsts->userHash;

  AccountInfo mid;
  mid.Name = tag;
  mid.Online = true;
  mid.Mode = AccountMode::Microsoft;
  mid.RefreshToken = refreshToken;
  mid.XUID = uhs;
  mid.GamerTag = tag;
  if (!keep(mid,
            strf("[微软] 微软账户已登录：%s（XUID %s），正在检查 Minecraft Java 版权限…", tag.c_str(), uhs.c_str())))
    return superseded;
  renewing = refreshToken;

  auto failAfterXbox = [&](const Error& e, SignIn status, const std::string& msg) -> Status {
    setFlowState(app, flow, status, msg);
    broadcast("account", accountPageForm(store.get()));
    return e;
  };
  auto mc = msMinecraftLogin(uhs, xsts->token);
  if (!mc.ok()) return failAfterXbox(mc.error(), SignIn::Error, mc.msg());
  auto profile = msFetchProfile(mc->accessToken);
  if (!profile.ok()) {
    if (isNoJava(profile.error()))
      return failAfterXbox(profile.error(), SignIn::NoJava, "微软账户已登录，但名下没有 Minecraft Java 版");
    return failAfterXbox(profile.error(), SignIn::Error, profile.msg());
  }

  AccountInfo full = mid;
  full.Name = profile->name;
  full.UUID = normalizeUUID(profile->id);
  full.Token = mc->accessToken;
  full.ExpiresAt = nowUnix() + mc->expiresIn - 60;
  full.JavaOwned = true;
  if (!keep(full, strf("[微软] 正版登录成功：%s（%s，XUID %s）", full.Name.c_str(), full.UUID.c_str(), uhs.c_str())))
    return superseded;
  return {};
}

Status renewFrom(App& app, const std::string& refreshToken, const std::string& target) {
  auto r = msPostForm(
      tokenURL(),
      {{"client_id", kClientId}, {"grant_type", "refresh_token"}, {"refresh_token", refreshToken}, {"scope", kScope}});
  if (!r.ok()) return err("刷新微软令牌失败：" + r.msg());
  std::string access = jStr(r->body, "access_token");
  if (r->status != 200 || access.empty()) return err("微软令牌刷新被拒绝，请重新登录微软账户");
  registerSecret(access);
  std::string next = jStr(r->body, "refresh_token");
  return applyMSA(app, access, next.empty() ? refreshToken : next, nullptr, refreshToken, target);
}

}  // namespace

Status msApplyMSA(App& app, const std::string& msAccessToken, const std::string& refreshToken,
                  const std::shared_ptr<MsFlow>& flow) {
  return applyMSA(app, msAccessToken, refreshToken, flow, "", "");
}

Status msRenewIfNeeded(App& app, const std::string& id) {
  auto a = app.part<AccountStore>().entry(id);
  if (!a || a->Mode != AccountMode::Microsoft || !a->JavaOwned) return {};
  if (nowUnix() + 120 < a->ExpiresAt) return {};
  if (a->RefreshToken.empty()) return err("微软令牌已过期，请重新登录微软账户");
  Status st = renewFrom(app, a->RefreshToken, id);
  if (st.ok()) logf("[微软] 令牌已自动续期");
  return st;
}

Status msRefreshIfNeeded(App& app) { return msRenewIfNeeded(app, app.part<AccountStore>().currentId()); }

Status msRefreshFullChain(App& app) {
  AccountStore& store = app.part<AccountStore>();
  AccountInfo a = store.get();
  // Another kind's credential never goes to Microsoft.
  if (a.Mode != AccountMode::Microsoft || a.RefreshToken.empty()) return err("没有可用的微软刷新令牌，请重新登录");
  return renewFrom(app, a.RefreshToken, store.currentId());
}

MsRefreshOutcome msRefreshRoute(App& app) {
  AccountStore& store = app.part<AccountStore>();
  store.update(
      app, [](AccountInfo& a) { a.ExpiresAt = 0; }, false);
  Status first = msRefreshIfNeeded(app);
  if (first.ok()) return {};
  AccountInfo a = store.get();
  if (a.Mode == AccountMode::Microsoft && !a.RefreshToken.empty()) return {msRefreshFullChain(app), true};
  return {first, false};
}
