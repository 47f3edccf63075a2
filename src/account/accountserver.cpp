#include "account/accountserver.h"

#include <chrono>

#include "app/app.h"
#include "app/identity.h"
#include "app/log.h"
#include "app/waits.h"
#include "base/clock.h"
#include "base/strings.h"
#include "net/http.h"

namespace {

const char* const kOfflineNotice = "账户服务器当前不可达，已运行在本地离线模式：下载与启动功能不受影响。";
const char* const kWelcomeNotice = "欢迎使用刷 TOVRA，祝游戏愉快。";

AccountStore& store(App& app) { return app.part<AccountStore>(); }

// The setting is read anew at each call, so a changed address applies to the next request.
std::string settingBase(App& app) { return accountBase(app.settings.get().AccountURL); }

// The new record's notice after a sign-in or a successful check.
void refreshNotice(App& app) { broadcast("notice", noticeToJson(fetchNotice(app))); }

}  // namespace

std::string accountBase(const std::string& address) {
  // " host// " becomes "host", and a lone "/" becomes empty, which apiRequestWithBase and
  // probeServer treat as no address.
  std::string base = trim(address);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

Result<ApiReply> apiRequestWithBase(const std::string& rawBase, const std::string& method, const std::string& path,
                                    const Json* body, const std::string& token, long* statusSeen, long timeoutMs) {
  std::string base = accountBase(rawBase);
  if (base.empty()) return err("未配置账户服务器地址");
  ServiceCall call;
  call.method = method;
  call.url = base + path;
  call.headers = {"Content-Type: application/json"};
  if (!token.empty()) call.headers.push_back("Authorization: Bearer " + token);
  if (body) call.body = body->dump();
  call.userAgent = kUserAgentDownload;
  call.timeoutMs = timeoutMs > 0 ? timeoutMs : waits().accountTimeoutMs;
  auto got = callService(call);
  if (!got.ok()) return err("无法连接账户服务器：" + got.msg());
  if (statusSeen) *statusSeen = got->status;
  auto parsed = parseJson(got->body);
  if (!parsed.ok() || !parsed->is_object()) return err(strf("服务器返回格式异常（HTTP %ld）", got->status));
  return ApiReply{std::move(*parsed), got->status};
}

Result<ApiReply> apiRequest(App& app, const std::string& method, const std::string& path, const Json* body,
                            const std::string& token) {
  return apiRequestWithBase(app.settings.get().AccountURL, method, path, body, token);
}

std::string accountServerToken(const AccountInfo& a, const std::string& base) {
  if (a.Mode != AccountMode::Online || a.Token.empty() || a.Token == "offline") return "";
  if (!a.Server.empty() && accountBase(a.Server) != accountBase(base)) return "";
  return a.Token;
}

namespace {

const Json& userOf(const Json& reply) {
  // The function returns a reference, so the fallback must be static. Otherwise the result points
  // into reply, which has to outlive it.
  static const Json empty = Json::object();
  auto it = reply.find("user");
  return it != reply.end() && it->is_object() ? *it : empty;
}

// generic must contain exactly one %ld, which takes the HTTP status. The server's own message wins
// when there is one.
std::string refusal(const ApiReply& r, const char* generic) {
  std::string msg = jStr(r.body, "msg");
  return msg.empty() ? strf(generic, r.status) : msg;
}

}  // namespace

Result<AccountInfo> login(App& app, const std::string& rawUser, const std::string& password) {
  std::string user = trim(rawUser);
  if (user.empty() || password.empty()) return badRequest("用户名和密码不能为空");
  Json body{{"username", user}, {"password", password}};
  auto r = apiRequest(app, "POST", "/api/launcher/login", &body, "");
  if (!r.ok()) return r.error();
  if (r->status != 200) return err(refusal(*r, "登录失败（HTTP %ld）"));
  const Json& u = userOf(r->body);
  AccountInfo a;
  a.Token = jStr(r->body, "token");
  a.Name = jStr(u, "name");
  if (a.Token.empty() || a.Name.empty()) return err("服务器返回缺少凭据字段");
  a.UUID = normalizeUUID(jStr(u, "uuid"));
  a.Online = true;
  a.Server = app.settings.get().AccountURL;
  a.Mode = AccountMode::Online;
  store(app).replace(app, a, "账户登录成功：" + a.Name + "（在线模式）");
  refreshNotice(app);
  return a;
}

Result<AccountInfo> registerAccount(App& app, const std::string& rawUser, const std::string& password,
                                    const std::string& email) {
  std::string user = trim(rawUser);
  if (user.size() < 3 || user.size() > 16) return badRequest("用户名需 3–16 个字符");
  if (password.size() < 6) return badRequest("密码至少 6 位");
  Json body{{"username", user}, {"password", password}, {"email", email}};
  auto r = apiRequest(app, "POST", "/api/launcher/register", &body, "");
  if (!r.ok()) return r.error();
  if (r->status != 200) return err(refusal(*r, "注册失败（HTTP %ld）"));
  const Json& u = userOf(r->body);
  AccountInfo a;
  a.Name = jStr(u, "name");
  a.UUID = normalizeUUID(jStr(u, "uuid"));
  a.Token = jStr(r->body, "token");
  a.Online = true;
  a.Email = email;
  a.RegTime = jStr(u, "regTime");
  a.Server = app.settings.get().AccountURL;
  a.Mode = AccountMode::Online;
  store(app).replace(app, a, "账户注册成功：" + a.Name);
  refreshNotice(app);
  return a;
}

Status verifyAccount(App& app) {
  AccountInfo a = store(app).get();
  std::string base = settingBase(app);
  if (a.Mode != AccountMode::Online || a.Token.empty() || a.Token == "offline") return err("当前为离线账户");
  std::string token = accountServerToken(a, base);
  if (token.empty()) return err("账户服务器地址已更改，请重新登录");
  auto r = apiRequest(app, "GET", "/api/launcher/me", nullptr, token);
  // The outcome belongs to the account that was checked: a sign-in that came
  // in meanwhile keeps its own flag.
  auto sameAccount = [&](const AccountInfo& now) { return now.Token == token; };
  auto markOffline = [&] {
    store(app).updateIf(
        app,
        [&](AccountInfo& now) {
          if (!sameAccount(now)) return false;
          now.Online = false;
          return true;
        },
        false);
  };
  if (!r.ok()) {
    markOffline();
    return r.error();
  }
  if (r->status != 200) {
    markOffline();
    return err("凭据已失效，请重新登录");
  }
  const Json& u = userOf(r->body);
  store(app).updateIf(app, [&](AccountInfo& now) {
    if (!sameAccount(now)) return false;
    now.Online = true;
    if (std::string name = jStr(u, "name"); !name.empty()) now.Name = name;
    if (std::string uuid = jStr(u, "uuid"); !uuid.empty()) now.UUID = normalizeUUID(uuid);
    return true;
  });
  refreshNotice(app);
  return {};
}

void signOutOnServer(App& app, const AccountInfo& signedOut) {
  // The token goes back to the server that issued it, even when the
  // setting has moved on since.
  std::string base = accountBase(signedOut.Server.empty() ? app.settings.get().AccountURL : signedOut.Server);
  std::string token = accountServerToken(signedOut, base);
  if (token.empty() || base.empty()) return;
  long status = 0;
  // The server reads every POST body as JSON: an empty one is a bad request.
  const Json none = Json::object();
  auto r = apiRequestWithBase(base, "POST", "/api/launcher/logout", &none, token, &status, waits().signOutMs);
  if (status == 200) return;
  logf("服务器端未确认退出（%s），该登录凭据将在到期后失效",
       r.ok() || status != 0 ? strf("HTTP %ld", status).c_str() : r.msg().c_str());
}

NoticeInfo fetchNotice(App& app) {
  std::string token = accountServerToken(store(app).get(), settingBase(app));
  auto r = apiRequest(app, "GET", "/api/launcher/notice", nullptr, token);
  NoticeInfo n;
  // A refusal counts like an unreachable server: both give the local notice, with Online left
  // false.
  if (!r.ok() || r->status != 200) {
    n.Notice = kOfflineNotice;
    n.Source = "本地";
  } else {
    n.Notice = jStr(r->body, "notice");
    if (n.Notice.empty()) n.Notice = kWelcomeNotice;
    n.Version = jStr(r->body, "version");
    n.Source = "ECS 账户服务";
    n.Online = true;
  }
  n.Timestamp = nowMs();
  store(app).setNotice(n);
  return n;
}

void heartbeat(App& app) {
  std::string token = accountServerToken(store(app).get(), settingBase(app));
  if (token.empty()) return;
  Json body{{"version", kAppVersion}};
  (void)apiRequest(app, "POST", "/api/launcher/heartbeat", &body, token);
}

Json probeServer(const std::string& address) {
  std::string base = accountBase(address);
  if (base.empty()) return Json{{"ok", false}, {"msg", "地址为空"}};
  auto start = std::chrono::steady_clock::now();
  // Zero means that no reply arrived. A 404 page gives 404 and is named by its status, a 200 page
  // that is not JSON falls through to the format error, and a dead address keeps 0 and gets the
  // connection error.
  long status = 0;
  auto r = apiRequestWithBase(base, "GET", "/api/launcher/status", nullptr, "", &status);
  long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // Whatever else answers there (a web page's 404) is named as such, JSON or not.
  if (status != 0 && status != 200)
    return Json{{"ok", false}, {"msg", strf("HTTP %ld（可能不是 TOVRA 账户服务）", status)}, {"ms", ms}};
  if (!r.ok()) return Json{{"ok", false}, {"msg", r.msg()}, {"ms", ms}};
  const Json& body = r->body;
  return Json{
      {"ok", true}, {"ms", ms}, {"users", Lenient(body).integer("users")}, {"name", jStr(body, "name")}, {"raw", body}};
}

void noticeJobFirstRun(App& app) { broadcast("notice", noticeToJson(fetchNotice(app))); }

void noticeJobTick(App& app) {
  heartbeat(app);
  // Once a check has marked the account offline, later ticks skip it until something sets Online
  // again. A Microsoft account is online too, but verifyAccount turns it away before any request.
  if (store(app).get().Online) (void)verifyAccount(app);
}
