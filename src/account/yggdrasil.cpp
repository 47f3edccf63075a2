#include "account/yggdrasil.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "app/app.h"
#include "app/identity.h"
#include "app/log.h"
#include "app/waits.h"
#include "base/cipher.h"
#include "base/files.h"
#include "base/strings.h"
#include "net/http.h"
#include "net/reach.h"
#include "net/transport.h"
#include "platform/durable.h"

namespace {

constexpr const char* kLocationHeader = "x-authlib-injector-api-location";
constexpr int kMaxRedirects = 5;
constexpr size_t kMaxURLBytes = 2048;
constexpr size_t kMaxNameBytes = 64;

std::string dropTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool isControl(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

bool hasControl(std::string_view s) { return std::any_of(s.begin(), s.end(), isControl); }

// An http(s) address that may stand as one command-line argument: no white
// space or control characters, of a sane length.
bool cleanURL(const std::string& url) {
  std::string lower = toLowerAscii(url);
  if (!startsWith(lower, "http://") && !startsWith(lower, "https://")) return false;
  if (url.size() > kMaxURLBytes || url.find(' ') != std::string::npos || hasControl(url)) return false;
  return originOf(url).has_value();
}

// Texts from a server shown to the player: control characters dropped, cut short.
std::string shownText(const std::string& s, size_t maxBytes) {
  std::string out;
  for (char c : s)
    if (!isControl(c)) out += c;
  return clipUtf8(trim(out), maxBytes);
}

// ---- discovery ----

struct Fetched {
  std::string url;  // where the reply came from, after redirects
  ServiceReply reply;
};

Result<Fetched> fetchFollowing(std::string url, int& hopsLeft, std::vector<std::string>& seen,
                               const AddressPolicy* reach, const AddressPolicy& redirects) {
  for (;;) {
    if (std::find(seen.begin(), seen.end(), url) != seen.end()) return refused("外置登录服务器地址循环重定向");
    seen.push_back(url);
    ServiceCall c;
    c.url = url;
    c.headers = {"Accept: application/json"};
    c.userAgent = kUserAgentDownload;
    c.timeoutMs = waits().yggTimeoutMs;
    c.reach = reach;
    auto got = callService(c);
    if (!got.ok()) return refused("无法连接外置登录服务器：" + got.msg());
    long st = got->status;
    if (st != 301 && st != 302 && st != 303 && st != 307 && st != 308) return Fetched{url, std::move(*got)};
    std::string location = got->header("location");
    if (location.empty()) return refused(strf("外置登录服务器重定向（HTTP %ld）却没有给出地址", st));
    if (--hopsLeft < 0) return refused("外置登录服务器地址重定向次数过多");
    url = resolveURL(url, location);
    if (!cleanURL(url)) return refused("外置登录服务器重定向到了无效地址");
    // Where the server sends the launcher is outside content.
    reach = &redirects;
  }
}

// ---- the list ----

struct YggServerList {
  std::mutex mu;
  bool loaded = false;
  std::vector<YggServer> list;
};

std::string serversFile(App& app) { return joinPath(app.DataDir, "yggdrasil-servers.json"); }

Json serverJson(const YggServer& s) {
  return Json{{"address", s.address}, {"root", s.root}, {"name", s.name}, {"metadata", s.metadata}};
}

std::vector<YggServer> readServers(const std::string& path) {
  std::vector<YggServer> out;
  auto text = readFile(path);
  if (!text.ok()) return out;
  auto j = parseJson(*text);
  const Json* list = j.ok() && j->is_object() ? jFindCI(*j, "servers") : nullptr;
  if (!list || !list->is_array()) {
    logf("外置登录服务器列表无法读取，列表从空开始");
    return out;
  }
  for (const Json& e : *list) {
    if (!e.is_object()) continue;
    YggServer s{jStr(e, "address"), jStr(e, "root"), jStr(e, "name"), jStr(e, "metadata")};
    if (!cleanURL(s.root) || s.metadata.empty() || out.size() == kMaxYggServers) continue;
    out.push_back(std::move(s));
  }
  return out;
}

// Under the list's lock.
std::vector<YggServer>& loadedLocked(App& app, YggServerList& l) {
  if (!l.loaded) {
    l.list = readServers(serversFile(app));
    l.loaded = true;
  }
  return l.list;
}

Status saveLocked(App& app, const YggServerList& l) {
  Json list = Json::array();
  for (const YggServer& s : l.list) list.push_back(serverJson(s));
  return writeFileDurable(serversFile(app), dumpIndented(Json{{"servers", list}}), 0644);
}

bool names(const YggServer& s, const std::string& rootOrAddress) {
  std::string want = dropTrailingSlashes(trim(rootOrAddress));
  return !want.empty() && (s.root == want || dropTrailingSlashes(s.address) == want);
}

// ---- the protocol ----

struct YggReply {
  long status = 0;
  Json body;  // an object; empty when the reply was none
};

Result<YggReply> yggPost(const std::string& root, const char* path, const Json& body, long timeoutMs = 0) {
  ServiceCall c;
  c.method = "POST";
  c.url = root + path;
  c.headers = {"Content-Type: application/json", "Accept: application/json"};
  c.body = body.dump();
  c.userAgent = kUserAgentDownload;
  c.timeoutMs = timeoutMs > 0 ? timeoutMs : waits().yggTimeoutMs;
  c.maxBytes = 256 << 10;
  auto got = callService(c);
  if (!got.ok()) return err(got.msg());
  auto parsed = parseJson(got->body);
  YggReply r;
  r.status = got->status;
  r.body = parsed.ok() && parsed->is_object() ? std::move(*parsed) : Json::object();
  return r;
}

// The server's own words for a refusal, else fallback.
std::string refusalText(const YggReply& r, const std::string& fallback) {
  std::string msg = shownText(jStr(r.body, "errorMessage"), 200);
  return msg.empty() ? fallback : msg;
}

std::optional<YggProfile> profileFrom(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  std::string id = toLowerAscii(replaceAll(jStr(j, "id"), "-", ""));
  std::string name = jStr(j, "name");
  bool hex = id.size() == 32 &&
             std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  if (!hex || name.empty() || name.size() > kMaxNameBytes || hasControl(name)) return std::nullopt;
  return YggProfile{id, name};
}

std::string newClientToken() {
  auto bytes = randomBytes(16);
  return bytes.ok() ? hexLower(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()) : "";
}

void invalidate(const std::string& root, const std::string& accessToken, const std::string& clientToken) {
  auto r = yggPost(root, "/authserver/invalidate", Json{{"accessToken", accessToken}, {"clientToken", clientToken}},
                   waits().signOutMs);
  if (!r.ok() || r->status / 100 != 2)
    logRepeated("ygg-invalidate", "外置登录服务器未确认注销令牌（%s），该令牌将在到期后失效",
                r.ok() ? strf("HTTP %ld", r->status).c_str() : r.msg().c_str());
}

}  // namespace

Result<YggServer> discoverYggServer(const std::string& rawAddress) {
  std::string address = trim(rawAddress);
  if (address.empty()) return badRequest("请输入外置登录服务器地址");
  if (address.find("://") == std::string::npos) address = "https://" + address;
  if (!cleanURL(address)) return badRequest("外置登录服务器地址必须是 http:// 或 https:// 开头的网址");
  const AddressPolicy named = AddressPolicy::outside().trusting(*originOf(address));
  int hops = kMaxRedirects;
  std::vector<std::string> seen;
  auto got = fetchFollowing(address, hops, seen, nullptr, named);
  if (!got.ok()) return got.error();
  if (std::string api = got->reply.header(kLocationHeader); !api.empty()) {
    std::string target = resolveURL(got->url, api);
    if (!cleanURL(target)) return refused("外置登录服务器给出的 API 地址无效");
    // Followed once: the API root's own header, if any, is not asked again.
    if (dropTrailingSlashes(target) != dropTrailingSlashes(got->url)) {
      got = fetchFollowing(target, hops, seen, &named, named);
      if (!got.ok()) return got.error();
    }
  }
  const ServiceReply& reply = got->reply;
  if (reply.status != 200) return refused(strf("该地址不是外置登录服务器（HTTP %ld）", reply.status));
  if (reply.body.size() > kMaxYggMetadataBytes)
    return refused(strf("外置登录服务器的元数据过大（超过 %zu KiB）", kMaxYggMetadataBytes >> 10));
  auto meta = parseJson(reply.body);
  if (!meta.ok() || !meta->is_object()) return refused("该地址不是外置登录服务器：返回的不是 JSON 元数据");
  const Json* info = jFindCI(*meta, "meta");
  if (!info || !info->is_object()) return refused("该地址不是外置登录服务器：元数据缺少 meta");
  YggServer s;
  s.address = address;
  s.root = dropTrailingSlashes(got->url);
  s.name = shownText(jStr(*info, "serverName"), kMaxNameBytes);
  if (s.name.empty()) s.name = originOf(s.root)->host;
  s.metadata = base64Encode(reply.body);
  return s;
}

std::vector<YggServer> yggServers(App& app) {
  YggServerList& l = app.part<YggServerList>();
  std::lock_guard lk(l.mu);
  return loadedLocked(app, l);
}

std::optional<YggServer> yggServerByRoot(App& app, const std::string& root) {
  YggServerList& l = app.part<YggServerList>();
  std::lock_guard lk(l.mu);
  for (const YggServer& s : loadedLocked(app, l))
    if (s.root == root) return s;
  return std::nullopt;
}

Result<YggServer> addYggServer(App& app, const std::string& address) {
  auto found = discoverYggServer(address);
  if (!found.ok()) return found;
  YggServerList& l = app.part<YggServerList>();
  std::string movedFrom;
  {
    std::lock_guard lk(l.mu);
    auto& list = loadedLocked(app, l);
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const YggServer& s) { return s.address == found->address || s.root == found->root; });
    if (same != list.end()) {
      if (same->root != found->root) movedFrom = same->root;
      *same = *found;
    } else if (list.size() >= kMaxYggServers) {
      return refused(strf("最多添加 %zu 个外置登录服务器", kMaxYggServers));
    } else {
      list.push_back(*found);
    }
    if (Status st = saveLocked(app, l); !st.ok()) logf("外置登录服务器列表保存失败：%s", st.msg().c_str());
  }
  if (!movedFrom.empty())
    logf("外置登录服务器 %s 的 API 地址已由 %s 变为 %s，其账户需重新登录", found->name.c_str(), movedFrom.c_str(),
         found->root.c_str());
  logf("已添加外置登录服务器：%s（%s）", found->name.c_str(), found->root.c_str());
  return found;
}

Status removeYggServer(App& app, const std::string& rootOrAddress) {
  YggServerList& l = app.part<YggServerList>();
  std::lock_guard lk(l.mu);
  auto& list = loadedLocked(app, l);
  size_t before = list.size();
  std::erase_if(list, [&](const YggServer& s) { return names(s, rootOrAddress); });
  if (list.size() == before) return notFound("没有这个外置登录服务器");
  return saveLocked(app, l);
}

Json yggServersReply(App& app) {
  Json list = Json::array();
  for (const YggServer& s : yggServers(app))
    list.push_back(Json{{"address", s.address}, {"root", s.root}, {"name", s.name}});
  return Json{{"ok", true}, {"servers", list}};
}

Result<YggSignIn> yggLogin(App& app, const std::string& server, const std::string& rawUser, const std::string& password,
                           const std::string& rawProfile) {
  std::string user = trim(rawUser), wanted = trim(rawProfile);
  if (user.empty() || password.empty()) return badRequest("请输入账户和密码");
  std::optional<YggServer> srv;
  for (const YggServer& s : yggServers(app))
    if (names(s, server)) srv = s;
  if (!srv) return badRequest("请先添加这个外置登录服务器");
  const std::string& root = srv->root;

  std::string clientToken = newClientToken();
  if (clientToken.empty()) return err("无法生成客户端令牌");
  Json body{{"agent", {{"name", "Minecraft"}, {"version", 1}}},
            {"username", user},
            {"password", password},
            {"clientToken", clientToken},
            {"requestUser", false}};
  auto auth = yggPost(root, "/authserver/authenticate", body);
  if (!auth.ok()) return err("无法连接外置登录服务器：" + auth.msg());
  if (auth->status != 200) {
    // Wrong credentials are said in the page's words; the server's own
    // (often English) follow.
    bool wrong = auth->status == 401 || auth->status == 403;
    std::string said = refusalText(*auth, "");
    if (wrong) return badRequest(said.empty() ? "账户或密码错误" : "账户或密码错误（服务器：" + said + "）");
    return badRequest(said.empty() ? strf("外置登录失败（HTTP %ld）", auth->status) : said);
  }
  std::string token = jStr(auth->body, "accessToken");
  if (token.empty()) return err("外置登录服务器没有返回令牌");
  registerSecret(token);
  if (std::string ct = jStr(auth->body, "clientToken"); !ct.empty()) clientToken = ct;
  registerSecret(clientToken);

  std::vector<YggProfile> profiles;
  if (const Json* list = jFindCI(auth->body, "availableProfiles"); list && list->is_array())
    for (const Json& p : *list)
      if (auto prof = profileFrom(p)) profiles.push_back(*prof);
  std::optional<YggProfile> selected;
  if (const Json* sel = jFindCI(auth->body, "selectedProfile")) selected = profileFrom(*sel);

  std::optional<YggProfile> chosen;
  if (!wanted.empty()) {
    std::string id = toLowerAscii(replaceAll(wanted, "-", ""));
    for (const YggProfile& p : profiles)
      if (p.id == id || p.name == wanted) chosen = p;
    if (!chosen) {
      invalidate(root, token, clientToken);
      return badRequest("所选角色不属于该账户");
    }
  } else if (selected) {
    chosen = selected;
  } else if (profiles.size() == 1) {
    chosen = profiles.front();
  } else {
    // Nothing is kept of this sign-in: the second call signs in anew.
    invalidate(root, token, clientToken);
    if (profiles.empty()) return badRequest("该账户还没有角色，请先在皮肤站创建角色");
    return YggSignIn{std::nullopt, profiles};
  }

  // A token is bound to a profile by a refresh that names it.
  if (!selected || selected->id != chosen->id) {
    Json pick{{"accessToken", token},
              {"clientToken", clientToken},
              {"requestUser", false},
              {"selectedProfile", {{"id", chosen->id}, {"name", chosen->name}}}};
    auto r = yggPost(root, "/authserver/refresh", pick);
    if (!r.ok()) return err("无法连接外置登录服务器：" + r.msg());
    std::string next = jStr(r->body, "accessToken");
    if (r->status != 200 || next.empty()) return badRequest(refusalText(*r, "选择角色失败"));
    registerSecret(next);
    token = next;
  }

  AccountInfo a;
  a.Name = chosen->name;
  a.UUID = normalizeUUID(chosen->id);
  a.Token = token;
  a.Online = true;
  a.Server = root;
  a.Mode = AccountMode::Yggdrasil;
  a.RefreshToken = clientToken;
  app.part<AccountStore>().replace(app, a, "外置登录成功：" + a.Name + "（" + srv->name + "）");
  return YggSignIn{a, {}};
}

Status yggRenewIfNeeded(App& app, const std::string& id) {
  AccountStore& store = app.part<AccountStore>();
  auto a = store.entry(id);
  if (!a || a->Mode != AccountMode::Yggdrasil) return {};
  // The token goes only to the root that issued it, and only while that
  // root is still the server's.
  if (!yggServerByRoot(app, a->Server))
    return refused("外置登录服务器已移除或其 API 地址已变更，请重新添加服务器并登录");
  if (a->Token.empty() || a->RefreshToken.empty()) return refused("外置登录凭据已失效，请重新登录");
  const std::string old = a->Token;
  auto setOnline = [&](bool online) {
    store.putIf(app, id, [&](AccountInfo& now) {
      if (now.Token != old || now.Online == online) return false;
      now.Online = online;
      return true;
    });
  };
  Json pair{{"accessToken", old}, {"clientToken", a->RefreshToken}};
  auto v = yggPost(a->Server, "/authserver/validate", pair);
  if (!v.ok()) return err("无法连接外置登录服务器：" + v.msg());
  if (v->status / 100 == 2) {
    setOnline(true);
    return {};
  }
  Json renew = pair;
  renew["requestUser"] = false;
  auto r = yggPost(a->Server, "/authserver/refresh", renew);
  if (!r.ok()) return err("无法连接外置登录服务器：" + r.msg());
  std::string next = jStr(r->body, "accessToken");
  if (r->status != 200 || next.empty()) {
    setOnline(false);
    return refused("外置登录已失效，请重新登录（" + refusalText(*r, strf("HTTP %ld", r->status)) + "）");
  }
  registerSecret(next);
  std::string clientToken = jStr(r->body, "clientToken");
  bool kept = store.putIf(
      app, id,
      [&](AccountInfo& now) {
        if (now.Token != old) return false;
        now.Token = next;
        if (!clientToken.empty()) now.RefreshToken = clientToken;
        now.Online = true;
        return true;
      },
      "外置登录令牌已续期：" + a->Name);
  if (!kept) return refused("该账户已在别处退出或更换，请重试");
  return {};
}

void yggSignOut(const AccountInfo& a) {
  if (a.Mode != AccountMode::Yggdrasil || a.Token.empty() || a.Server.empty()) return;
  invalidate(a.Server, a.Token, a.RefreshToken);
}
