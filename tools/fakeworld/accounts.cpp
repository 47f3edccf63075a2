#include "fakeworld/accounts.h"

#include <chrono>
#include <cstdlib>
#include <random>

#include "app/settings.h"
#include "base/strings.h"

namespace fakeworld {

// ---- Script ----

Script::~Script() {
  std::unique_lock lk(mu_);
  // Lets go of the requests still held in serve() and waits until the last has left, since they
  // use the mutex and condition variable that are about to be destroyed.
  closing_ = true;
  cv_.notify_all();
  cv_.wait(lk, [&] { return inside_ == 0; });
}

void Script::queue(const std::string& path, Canned c) {
  std::lock_guard lk(mu_);
  // Replies for a path are used up in the order they were queued, one for each request.
  canned_[path].push_back(std::move(c));
}

void Script::hang(const std::string& path, bool on) {
  {
    // The lock ends before the notify, so a woken request does not run straight into a mutex still
    // held here.
    std::lock_guard lk(mu_);
    hanging_[path] = on;
  }
  cv_.notify_all();
}

void Script::release() {
  {
    std::lock_guard lk(mu_);
    // Frees every path at once. Queued replies stay and go to the requests just let go.
    hanging_.clear();
  }
  cv_.notify_all();
}

size_t Script::arrivals(const std::string& path) const {
  std::lock_guard lk(mu_);
  // Uses find because a const function cannot insert. A path not asked for yet counts 0.
  auto it = arrivals_.find(path);
  return it == arrivals_.end() ? 0 : it->second;
}

bool Script::serve(const Request& req, Response& res) {
  std::unique_lock lk(mu_);
  // Counted before the wait, so a test can see from arrivals() that a request has come in and is
  // being held.
  arrivals_[req.path]++;
  inside_++;
  // Bounded, so a test that forgets to release never pins a thread for ever.
  cv_.wait_for(lk, std::chrono::seconds(120), [&] { return closing_ || !hanging_[req.path]; });
  inside_--;
  cv_.notify_all();
  // Looked up only after the wait, so a reply queued while the request hangs is still the one it
  // gets.
  auto it = canned_.find(req.path);
  if (it == canned_.end() || it->second.empty()) return false;
  Canned c = std::move(it->second.front());
  it->second.pop_front();
  res.setText(std::move(c.body), c.status, c.contentType);
  return true;
}

std::string randomHex(size_t n) {
  // One generator per thread, so handlers running at the same time need no lock for it.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string s;
  while (s.size() < n) s += strf("%016llx", static_cast<unsigned long long>(rng()));
  // Each round adds 16 digits: a length of 12 is cut from 16, and 64 takes four rounds.
  s.resize(n);
  return s;
}

namespace {

std::string bearerOf(const Request& req) {
  std::string h = req.header("authorization");
  return startsWith(h, "Bearer ") ? h.substr(7) : "";
}

void refuse(Response& res, int status, const std::string& msg) { res.setJson(Json{{"msg", msg}}, status); }

}  // namespace

// ---- AccountServer ----

AccountServer::AccountServer(World& w) : w_(w) {
  auto on = [this](const std::string& path, auto fn) {
    w_.handle(path, [this, fn](const Request& req, Response& res) {
      if (!script_.serve(req, res)) fn(req, res);
    });
  };
  auto issue = [this](const std::string& name) {
    std::string t = randomHex(64);
    tokens_[t] = name;
    issued_.push_back(t);
    return t;
  };
  on("/api/launcher/login", [this, issue](const Request& req, Response& res) {
    Json b = req.json();
    std::string name = b.is_object() ? jStr(b, "username") : "", pw = b.is_object() ? jStr(b, "password") : "";
    std::lock_guard lk(mu_);
    auto it = users_.find(name);
    if (it == users_.end() || it->second.password != pw) return refuse(res, 401, "用户名或密码错误");
    std::string t = issue(name);
    res.setJson(Json{{"token", t}, {"user", {{"name", name}, {"uuid", it->second.uuid}}}});
  });
  on("/api/launcher/register", [this, issue](const Request& req, Response& res) {
    Json b = req.json();
    std::string name = b.is_object() ? jStr(b, "username") : "", pw = b.is_object() ? jStr(b, "password") : "";
    std::lock_guard lk(mu_);
    if (users_.count(name)) return refuse(res, 409, "用户名已被注册");
    std::string uuid = randomHex(32);
    users_[name] = User{pw, uuid};
    std::string t = issue(name);
    res.setJson(Json{{"token", t}, {"user", {{"name", name}, {"uuid", uuid}, {"regTime", "2026-12-16 12:00:00"}}}});
  });
  on("/api/launcher/me", [this](const Request& req, Response& res) {
    std::lock_guard lk(mu_);
    auto it = tokens_.find(bearerOf(req));
    if (it == tokens_.end()) return refuse(res, 401, "凭据无效或已过期，请重新登录");
    res.setJson(Json{{"user", {{"name", it->second}, {"uuid", users_[it->second].uuid}}}});
  });
  on("/api/launcher/logout", [this](const Request& req, Response& res) {
    std::string token = bearerOf(req);
    if (token.empty()) return refuse(res, 401, "缺少凭据，请先登录");
    // As the real server: a POST body is JSON, an empty one included.
    if (!parseJson(req.body).ok()) return refuse(res, 400, "请求格式错误");
    std::lock_guard lk(mu_);
    tokens_.erase(token);
    signedOut_.push_back(token);
    res.setJson(Json{{"ok", true}});
  });
  on("/api/launcher/notice", [this](const Request&, Response& res) {
    std::lock_guard lk(mu_);
    res.setJson(Json{{"notice", notice_}, {"version", noticeVersion_}});
  });
  on("/api/launcher/heartbeat", [this](const Request& req, Response& res) {
    std::lock_guard lk(mu_);
    if (!tokens_.count(bearerOf(req))) return refuse(res, 401, "凭据无效或已过期，请重新登录");
    res.setJson(Json{{"ok", true}});
  });
  on("/api/launcher/status", [this](const Request&, Response& res) {
    std::lock_guard lk(mu_);
    res.setJson(Json{{"name", "fakeworld 账户服务"}, {"users", users_.size()}, {"online", 0}});
  });
}

void AccountServer::addUser(const std::string& name, const std::string& password, const std::string& uuid) {
  std::lock_guard lk(mu_);
  // Replaces a user of the same name, password and uuid both, and leaves tokens already issued
  // alone.
  users_[name] = User{password, uuid};
}

std::string AccountServer::tokenOf(const std::string& name) const {
  std::lock_guard lk(mu_);
  std::string last;
  // Goes through the tokens in order of issue and keeps the last match, so the newest one still
  // valid wins. The result is empty if the name has none.
  for (const auto& t : issued_) {
    auto it = tokens_.find(t);
    if (it != tokens_.end() && it->second == name) last = t;
  }
  return last;
}

void AccountServer::revokeTokens() {
  std::lock_guard lk(mu_);
  // issued_ is left as it is, so issuedTokens() goes on listing revoked tokens.
  tokens_.clear();
}

std::vector<std::string> AccountServer::signedOutTokens() const {
  std::lock_guard lk(mu_);
  return signedOut_;
}

void AccountServer::setNotice(const std::string& notice, const std::string& version) {
  std::lock_guard lk(mu_);
  // Set together under the lock, so no reply can pair a new notice with an old version.
  notice_ = notice;
  noticeVersion_ = version;
}

std::vector<std::string> AccountServer::issuedTokens() const {
  std::lock_guard lk(mu_);
  return issued_;
}

// ---- Microsoft ----

std::string Microsoft::mint(const char* kind) {
  // The caller must hold mu_. A token looks like "msa-3-" followed by the salt: the number keeps
  // tokens of one instance apart, and the random salt those of different instances.
  std::string t = strf("%s-%llu-%s", kind, static_cast<unsigned long long>(++seq_), salt_.c_str());
  issued_.push_back(t);
  valid_[t] = kind;
  return t;
}

std::string Microsoft::issueRefreshToken() {
  // Takes the lock that mint() expects. The token can be used for a refresh without going through
  // the device code first.
  std::lock_guard lk(mu_);
  return mint("msr");
}

Microsoft::Microsoft(World& w) : w_(w), salt_(randomHex(12)) {
  // The device code is random for each instance, and the token handler compares polls with the one
  // stored here.
  deviceReply_ = Json{{"user_code", "FAKE-CODE"},
                      {"device_code", "device-" + randomHex(16)},
                      {"verification_uri", "https://www.microsoft.com/link"},
                      {"interval", 1},
                      {"expires_in", 900}};
  auto on = [this](const std::string& path, auto fn) {
    w_.handle(path, [this, fn](const Request& req, Response& res) {
      if (!script_.serve(req, res)) fn(req, res);
    });
  };
  on("/oauth20_connect.srf", [this](const Request&, Response& res) {
    std::lock_guard lk(mu_);
    res.setJson(deviceReply_);
  });
  on("/oauth20_token.srf", [this](const Request& req, Response& res) {
    std::lock_guard lk(mu_);
    // Runs with the handler's lock already held, as mint() needs, so it must not lock again.
    auto grant = [&] {
      Json j{{"token_type", "bearer"}, {"expires_in", 3600}, {"access_token", mint("msa")}};
      j["refresh_token"] = mint("msr");
      res.setJson(j);
    };
    if (req.formValue("grant_type") == "refresh_token") {
      std::string rt = req.formValue("refresh_token");
      // Looking up an unknown token adds an entry with an empty kind, which matches none of the
      // kinds and is refused.
      if (refuseRefresh_ || valid_[rt] != "msr")
        return res.setJson(Json{{"error", "invalid_grant"}, {"error_description", "refused"}}, 400);
      // A refresh token works once. grant() mints its successor, and a client that keeps sending
      // the old one gets invalid_grant.
      valid_.erase(rt);
      refreshGrants_++;
      return grant();
    }
    // Noted before the device code is checked, so refused polls count too. The steady clock keeps
    // the gaps between polls true if the system time changes.
    pollTimes_.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    if (req.formValue("device_code") != jStr(deviceReply_, "device_code"))
      return res.setJson(Json{{"error", "bad_verification_code"}}, 400);
    // Each poll uses up one outcome. After scriptPolls({"authorization_pending", "slow_down"}) the
    // first two polls fail with those errors, and the third finds the list empty and is granted.
    std::string outcome = polls_.empty() ? "ok" : polls_.front();
    if (!polls_.empty()) polls_.pop_front();
    if (outcome == "ok") return grant();
    // A reply with status 200 but no token in it. Other names apart from "ok" become the error of
    // a 400.
    if (outcome == "no_access_token") return res.setJson(Json{{"token_type", "bearer"}});
    res.setJson(Json{{"error", outcome}}, 400);
  });
  on("/user/authenticate", [this](const Request& req, Response& res) {
    Json b = req.json();
    std::lock_guard lk(mu_);
    std::string ticket = b.is_object() && b.contains("Properties") ? jStr(b["Properties"], "RpsTicket") : "";
    // The ticket is the msa token behind "d=", so "d=msa-1-" and the salt is looked up without its
    // first two characters.
    if (!startsWith(ticket, "d=") || valid_[ticket.substr(2)] != "msa") return res.setText("", 401);
    res.setJson(Json{{"Token", mint("xbl")},
                     {"DisplayClaims", {{"xui", Json::array({{{"uhs", userHash()}, {"gtg", gamerTag()}}})}}}});
  });
  on("/xsts/authorize", [this](const Request& req, Response& res) {
    Json b = req.json();
    std::lock_guard lk(mu_);
    // Comes before the token check, so a set error code is returned whatever token was sent.
    if (xerr_ != 0) return res.setJson(Json{{"Identity", "0"}, {"XErr", xerr_}, {"Message", ""}}, 401);
    // Stays empty unless the body has the expected shape down to the first entry of UserTokens,
    // and an odd body then ends in a 401.
    std::string user;
    if (b.is_object() && b.contains("Properties") && b["Properties"].contains("UserTokens") &&
        b["Properties"]["UserTokens"].is_array() && !b["Properties"]["UserTokens"].empty())
      user = b["Properties"]["UserTokens"][0].is_string() ? b["Properties"]["UserTokens"][0].get<std::string>() : "";
    if (valid_[user] != "xbl") return res.setText("", 401);
    // A hash set by the test replaces the usual one only in this reply. The Minecraft step still
    // expects userHash(), so a client that passes the replaced hash on is refused there.
    std::string uhs = xstsHash_.empty() ? userHash() : xstsHash_;
    res.setJson(Json{{"Token", mint("xsts")}, {"DisplayClaims", {{"xui", Json::array({{{"uhs", uhs}}})}}}});
  });
  on("/authentication/login_with_xbox", [this](const Request& req, Response& res) {
    Json b = req.json();
    std::lock_guard lk(mu_);
    std::string id = b.is_object() ? jStr(b, "identityToken") : "";
    // The identity token has the form "XBL3.0 x=HASH;TOKEN", and what follows the semicolon must
    // be a valid xsts token.
    std::string prefix = "XBL3.0 x=" + userHash() + ";";
    if (!startsWith(id, prefix) || valid_[id.substr(prefix.size())] != "xsts")
      return res.setJson(Json{{"errorMessage", "Invalid app registration"}}, 403);
    res.setJson(Json{{"username", "x"}, {"access_token", mint("mc")}, {"expires_in", mcExpires_}});
  });
  on("/minecraft/profile", [this](const Request& req, Response& res) {
    std::lock_guard lk(mu_);
    if (valid_[bearerOf(req)] != "mc") return res.setText("", 401);
    // Reached only with a valid mc token, so this 404 stands for an account without a profile and
    // not for a bad sign-in.
    if (noJava_) return res.setJson(Json{{"error", "NOT_FOUND"}}, 404);
    res.setJson(Json{{"id", profileId()}, {"name", profileName()}, {"skins", Json::array()}});
  });
}

void Microsoft::setDeviceCodeReply(Json reply) {
  std::lock_guard lk(mu_);
  deviceReply_ = std::move(reply);
}
Json Microsoft::deviceCodeReply() const {
  std::lock_guard lk(mu_);
  return deviceReply_;
}
void Microsoft::scriptPolls(std::vector<std::string> outcomes) {
  std::lock_guard lk(mu_);
  // Replaces whatever is left of an earlier script.
  polls_.assign(outcomes.begin(), outcomes.end());
}
std::vector<int64_t> Microsoft::pollTimesMs() const {
  std::lock_guard lk(mu_);
  return pollTimes_;
}
void Microsoft::setXErr(int64_t code) {
  std::lock_guard lk(mu_);
  // 0 turns the error off again.
  xerr_ = code;
}
void Microsoft::setXstsUserHash(const std::string& uhs) {
  std::lock_guard lk(mu_);
  xstsHash_ = uhs;
}
void Microsoft::setNoJava(bool on) {
  std::lock_guard lk(mu_);
  noJava_ = on;
}
void Microsoft::refuseRefresh(bool on) {
  std::lock_guard lk(mu_);
  refuseRefresh_ = on;
}
void Microsoft::setMinecraftExpiresIn(int64_t seconds) {
  std::lock_guard lk(mu_);
  mcExpires_ = seconds;
}
std::vector<std::string> Microsoft::issuedSecrets() const {
  std::lock_guard lk(mu_);
  // Holds every token minted, including refresh tokens already spent.
  return issued_;
}
size_t Microsoft::refreshGrants() const {
  std::lock_guard lk(mu_);
  // Counts only the refreshes that succeeded.
  return refreshGrants_;
}

const std::vector<std::string>& accountServiceVariables() {
  static const std::vector<std::string> names = {"TOVRA_URL_MS_LOGIN", "TOVRA_URL_XBL_USER",
                                                 "TOVRA_URL_XSTS",     "TOVRA_URL_MC_SERVICES",
                                                 "TOVRA_URL_ACCOUNT",  "TOVRA_URL_AUTHLIB_INJECTOR"};
  return names;
}

void pointAccountServicesAt(const World& world) {
  // One base URL does for all five, because the services differ in their paths. The last argument
  // overwrites values that are already set.
  for (const auto& name : accountServiceVariables()) ::setenv(name.c_str(), world.baseURL().c_str(), 1);
  reloadServiceURLs();
}

}  // namespace fakeworld
