/*
 * Answers the sign-in protocol from in-memory maps and publishes the agent jar with its
 * descriptor, all through handlers and files registered on a World. The constructor of the sign-in
 * server wires up the routes; each request first goes to the script, and only if that declines
 * does the built-in handler run. Handlers and the test-facing methods share users, tokens and
 * counters under one mutex. A token starts in authenticate, is swapped for a new one by refresh,
 * and leaves the map through refresh, invalidate or a revocation. The artifact class keeps no
 * routes of its own: it rewrites its files whenever its state changes.
 */
#include "fakeworld/yggdrasil.h"

#include "base/digest.h"
#include "base/strings.h"

namespace fakeworld {

namespace {

void forbidden(Response& res, const std::string& msg) {
  res.setJson(Json{{"error", "ForbiddenOperationException"}, {"errorMessage", msg}}, 403);
}

Json profileJson(const YggProfileSpec& p) { return Json{{"id", p.id}, {"name", p.name}}; }

}  // namespace

YggdrasilServer::YggdrasilServer(World& w, std::string prefix, std::string serverName)
    : w_(w), prefix_(std::move(prefix)) {
  // A path, not a full URL: with prefix "/skin" the header carries "/skin/api/yggdrasil/".
  apiLocation_ = apiPath() + "/";
  metadata_ = Json{{"meta",
                    {{"serverName", serverName},
                     {"implementationName", "fakeworld"},
                     {"implementationVersion", "1.0"},
                     {"links", {{"homepage", address()}}}}},
                   {"skinDomains", Json::array({"127.0.0.1"})},
                   {"signaturePublickey",
                    "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n-----END "
                    "PUBLIC KEY-----\n"}}
                  .dump(2);
  // A scripted reply skips the handler entirely, so it neither raises a counter nor touches a
  // token. The handlers capture this, so the server must outlive any request the World still
  // delivers.
  auto on = [this](const std::string& path, auto fn) {
    w_.handle(path, [this, fn](const Request& req, Response& res) {
      if (!script_.serve(req, res)) fn(req, res);
    });
  };
  // The site: a page, and the header that says where the API is.
  for (const std::string& site : {prefix_, prefix_ + "/"}) {
    on(site, [this](const Request&, Response& res) {
      res.setText("<!doctype html><title>皮肤站</title>", 200, "text/html; charset=utf-8");
      std::lock_guard lk(mu_);
      if (!apiLocation_.empty()) res.headers.emplace_back("X-Authlib-Injector-API-Location", apiLocation_);
    });
  }
  for (const std::string& root : {apiPath(), apiPath() + "/"}) {
    on(root, [this](const Request&, Response& res) {
      std::lock_guard lk(mu_);
      res.setText(metadata_, 200, "application/json; charset=utf-8");
    });
  }
  // Callers must already hold mu_: it changes tokens_ and issued_ without locking, and taking the
  // non-recursive mutex again here would deadlock.
  auto issue = [this](const std::string& user, const std::string& clientToken, const std::string& profile) {
    std::string t = randomHex(48);
    tokens_[t] = Token{user, clientToken, profile, false};
    issued_.push_back(t);
    return t;
  };
  on(apiPath() + "/authserver/authenticate", [this, issue](const Request& req, Response& res) {
    Json b = req.json();
    std::lock_guard lk(mu_);
    // Counted before the credentials are checked, so refused attempts count too.
    counts_["authenticate"]++;
    std::string user = b.is_object() ? jStr(b, "username") : "", pw = b.is_object() ? jStr(b, "password") : "";
    auto it = users_.find(user);
    if (it == users_.end() || it->second.password != pw)
      return forbidden(res, "Invalid credentials. Invalid username or password.");
    std::string clientToken = jStr(b, "clientToken");
    if (clientToken.empty()) clientToken = randomHex(32);
    // Recorded even when the client supplied it, so repeated sign-ins with the same client token
    // leave duplicates in the list.
    issued_.push_back(clientToken);
    const auto& profiles = it->second.profiles;
    // A sole profile is bound at once. With two, the token stays unbound and no selectedProfile is
    // sent; the client picks one through refresh.
    std::string bound = profiles.size() == 1 ? profiles[0].id : "";
    Json reply{{"accessToken", issue(user, clientToken, bound)}, {"clientToken", clientToken}};
    Json list = Json::array();
    for (const auto& p : profiles) list.push_back(profileJson(p));
    reply["availableProfiles"] = list;
    if (profiles.size() == 1) reply["selectedProfile"] = profileJson(profiles[0]);
    res.setJson(reply);
  });
  on(apiPath() + "/authserver/refresh", [this, issue](const Request& req, Response& res) {
    Json b = req.json();
    std::lock_guard lk(mu_);
    counts_["refresh"]++;
    std::string token = b.is_object() ? jStr(b, "accessToken") : "";
    auto it = tokens_.find(token);
    // Staleness is deliberately not tested here, which is what lets a stale token be renewed. A
    // missing clientToken is accepted; a different one is refused.
    if (it == tokens_.end() || (b.contains("clientToken") && jStr(b, "clientToken") != it->second.clientToken))
      return forbidden(res, "Invalid token.");
    // A copy, because erasing the map entry below would leave a reference dangling.
    Token old = it->second;
    std::string profile = old.profile;
    if (b.contains("selectedProfile") && b["selectedProfile"].is_object()) {
      // A bound token cannot be given a profile again, not even the same one.
      if (!old.profile.empty())
        return res.setJson(Json{{"error", "IllegalArgumentException"},
                                {"errorMessage", "Access token already has a profile assigned."}},
                           400);
      profile = jStr(b["selectedProfile"], "id");
    }
    const auto& profiles = users_[old.user].profiles;
    const YggProfileSpec* chosen = nullptr;
    for (const auto& p : profiles)
      if (p.id == profile) chosen = &p;
    // An empty profile passes, so an unbound token refreshed without a selection stays unbound. A
    // profile the user does not have is refused.
    if (!profile.empty() && !chosen) return forbidden(res, "Invalid profile.");
    // Every refusal returns before this point, so a failed refresh leaves the old token in place;
    // a successful one makes it unknown.
    tokens_.erase(it);
    Json reply{{"accessToken", issue(old.user, old.clientToken, profile)}, {"clientToken", old.clientToken}};
    if (chosen) reply["selectedProfile"] = profileJson(*chosen);
    res.setJson(reply);
  });
  on(apiPath() + "/authserver/validate", [this](const Request& req, Response& res) {
    Json b = req.json();
    std::lock_guard lk(mu_);
    counts_["validate"]++;
    auto it = tokens_.find(b.is_object() ? jStr(b, "accessToken") : "");
    bool ok = it != tokens_.end() && !it->second.stale &&
              (!b.contains("clientToken") || jStr(b, "clientToken") == it->second.clientToken);
    if (!ok) return forbidden(res, "Invalid token.");
    res.setText("", 204);
  });
  on(apiPath() + "/authserver/invalidate", [this](const Request& req, Response& res) {
    Json b = req.json();
    std::lock_guard lk(mu_);
    counts_["invalidate"]++;
    std::string token = b.is_object() ? jStr(b, "accessToken") : "";
    // Noted before the erase and whether or not the token exists; unknown or empty tokens also get
    // 204.
    invalidated_.push_back(token);
    tokens_.erase(token);
    res.setText("", 204);
  });
}

std::string YggdrasilServer::address() const { return w_.baseURL() + prefix_; }
std::string YggdrasilServer::apiRoot() const { return w_.baseURL() + apiPath(); }

void YggdrasilServer::addUser(const std::string& user, const std::string& password,
                              std::vector<YggProfileSpec> profiles) {
  std::lock_guard lk(mu_);
  // Adding an existing name replaces its password and profiles, while tokens already issued to it
  // remain.
  users_[user] = User{password, std::move(profiles)};
}

std::string YggdrasilServer::metadata() const {
  std::lock_guard lk(mu_);
  return metadata_;
}

void YggdrasilServer::setMetadata(std::string bytes) {
  std::lock_guard lk(mu_);
  metadata_ = std::move(bytes);
}

void YggdrasilServer::setApiLocation(std::string value) {
  std::lock_guard lk(mu_);
  apiLocation_ = std::move(value);
}

void YggdrasilServer::makeTokensStale() {
  std::lock_guard lk(mu_);
  // Marks only tokens now in the map; one issued later, by refresh included, starts out fresh.
  for (auto& [t, info] : tokens_) info.stale = true;
}

void YggdrasilServer::revokeTokens() {
  std::lock_guard lk(mu_);
  // issued_ is kept, so revoked tokens still appear in issuedTokens().
  tokens_.clear();
}

std::vector<std::string> YggdrasilServer::issuedTokens() const {
  std::lock_guard lk(mu_);
  return issued_;
}

size_t YggdrasilServer::count(const std::string& route) const {
  std::lock_guard lk(mu_);
  // Uses find because operator[] would insert and cannot be called on a const map; a route never
  // reached gives 0.
  auto it = counts_.find(route);
  return it == counts_.end() ? 0 : it->second;
}

std::vector<std::string> YggdrasilServer::invalidated() const {
  std::lock_guard lk(mu_);
  return invalidated_;
}

// ---- the agent's artifacts ----

AuthlibArtifacts::AuthlibArtifacts(World& w, std::string jar) : w_(w), jar_(std::move(jar)) { publish(); }

void AuthlibArtifacts::breakOfficial(bool on) {
  broken_ = on;
  publish();
}

void AuthlibArtifacts::publish() {
  std::string sha = sha256Hex(jar_);
  for (const std::string& base : {std::string(), std::string("/mirrors/authlib-injector")}) {
    std::string jarPath = base + "/artifact/53/authlib-injector-1.2.5.jar";
    // Only the empty base, the official one, can lie. The jar bytes stay intact at both, so a
    // client that checks digests rejects the official copy and can still accept the mirror's.
    bool lie = broken_ && base.empty();
    w_.addFile(jarPath, jar_, "application/java-archive");
    Json latest{{"build_number", 53},
                {"version", "1.2.5"},
                {"download_url", w_.baseURL() + jarPath},
                {"checksums", {{"sha256", lie ? sha256Hex("not the jar") : sha}}}};
    w_.addFile(base + "/artifact/latest.json", latest.dump(), "application/json");
  }
}

}  // namespace fakeworld
