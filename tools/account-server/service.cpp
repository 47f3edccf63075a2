/*
 * Carries out the account operations on decoded JSON and hands back a status and body, leaving
 * transport to the caller. Sign-in and registration run through cheap field checks, a limiter,
 * password work and then a store write that issues a token; the requests that carry a token go
 * through bearerToken, and through authenticate where the user is needed. The client gets the
 * plain token while the store gets its digest. Refusals travel as a ready Reply filled in by the
 * helper that found the problem, so callers just return it. Store failures become a 503 with a
 * fixed text, the details going to the log.
 */
#include "service.h"

#include <ctime>

#include "addresses.h"
#include "base/strings.h"
#include "log.h"
#include "options.h"

namespace accountsrv {

namespace {

constexpr size_t kMinName = 3, kMaxName = 16;
// Both bounds count bytes, not characters: a password of two three-byte UTF-8 characters already
// has size 6.
constexpr size_t kMinPassword = 6, kMaxPassword = 1024;
constexpr size_t kMaxEmail = 254;
constexpr size_t kMaxClientVersion = 64;
// A launcher beats every 90 s; two missed beats and it no longer counts.
constexpr int64_t kActiveWindowSec = 180;
constexpr int64_t kPurgeEverySec = 3600;

// One text for an unknown name and for a wrong password, so the reply does not reveal which names
// exist.
const char* const kBadCredentials = "用户名或密码错误";
const char* const kStaleToken = "凭据无效或已过期，请重新登录";
const char* const kUnavailable = "服务暂不可用，请稍后再试";

// A text field of the request: absent or null reads as "", any other
// non-text value is refused.
bool textField(const Json& body, const char* key, std::string& out, Reply& refusal) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) {
    out.clear();
    return true;
  }
  if (!it->is_string()) {
    refusal = refuse(400, std::string("字段 ") + key + " 必须是文本");
    return false;
  }
  out = it->get<std::string>();
  return true;
}

// The bytes are read as unsigned char on purpose: with a signed char, a UTF-8 byte such as 0xE4
// would be -28, fall below the space and be taken for a control character.
bool hasControl(const std::string& s) {
  for (unsigned char c : s)
    if (c < ' ' || c == 0x7f) return true;
  return false;
}

bool emailLooksValid(const std::string& e) {
  if (e.size() > kMaxEmail) return false;
  // Exactly one '@' with something on both sides: "a@b" passes, while "@b", "a@" and "a@b@c" do
  // not.
  auto at = e.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == e.size() || e.find('@', at + 1) != std::string::npos)
    return false;
  return !hasControl(e) && e.find(' ') == std::string::npos;
}

std::string waitMessage(const char* what, int64_t seconds) {
  return std::string(what) + "，请 " + std::to_string(seconds) + " 秒后再试";
}

// The 429 for an attempt a limit turned away; `tooOften` names a spent bucket.
Reply limited(const Admission& a, const char* tooOften) {
  // Call this only when the kind is not `go`: whatever is neither busy nor locked is worded as a
  // spent bucket.
  Reply r = a.kind == Admission::busy     ? refuse(429, "该用户名正在登录中，请稍后再试")
            : a.kind == Admission::locked ? refuse(429, waitMessage("登录失败次数过多", a.waitSec))
                                          : refuse(429, waitMessage(tooOften, a.waitSec));
  r.retryAfter = a.kind == Admission::busy ? 1 : a.waitSec;
  return r;
}

}  // namespace

Reply refuse(int status, std::string msg) { return Reply{status, Json{{"msg", std::move(msg)}}, 0}; }

// Lengths are in bytes, which equal characters here because only ASCII letters, digits and '_' get
// past the loop. Login uses it too, so tightening a rule would shut out accounts already
// registered under the old one.
std::string nameProblem(std::string_view name) {
  if (name.size() < kMinName || name.size() > kMaxName) return "用户名需 3–16 个字符";
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return "用户名只能包含字母、数字和下划线";
  }
  return "";
}

// The limiters read cfg_, not cfg, which has been moved from by then. This relies on cfg_ being
// declared before them in the class, since members are initialised in declaration order.
AccountService::AccountService(Store& store, PasswordHasher& hasher, Metrics& metrics, ServiceConfig cfg)
    : store_(store),
      hasher_(hasher),
      metrics_(metrics),
      cfg_(std::move(cfg)),
      limiter_(store, cfg_.signIns),
      registrations_(store, cfg_.registrations) {}

// Fills `token` with the plain text for the reply and returns what the store keeps: the digest and
// the lifetime in seconds.
TokenGrant AccountService::grant(std::string& token) {
  token = newToken();
  return TokenGrant{tokenDigest(token), cfg_.tokenLifetimeSec};
}

Reply AccountService::unavailable(const char* what, const Error& e) {
  metrics_.storeError();
  logEvent("store error", Json{{"during", what}, {"error", e.msg}});
  Reply r = refuse(503, kUnavailable);
  r.retryAfter = 1;
  return r;
}

// Called after a successful sign-in. lastPurge_ starts at 0, so the first one after a start
// purges.
void AccountService::purgeNowAndThen() {
  // This instance's clock only spaces the purges out; what has expired is
  // decided by the database's.
  int64_t t = static_cast<int64_t>(std::time(nullptr));
  int64_t last = lastPurge_.load();
  // With a last purge at 10000, a call at 13599 returns and one at 13600 goes on. Of several
  // threads that read the same `last`, the exchange lets one through. The time is claimed before
  // the purge runs, so a failed purge also waits for the next interval.
  if (t - last < kPurgeEverySec || !lastPurge_.compare_exchange_strong(last, t)) return;
  if (auto st = store_.purgeExpired(limiter_.policy().forgetSec); !st) {
    metrics_.storeError();
    logEvent("store error", Json{{"during", "purge"}, {"error", st.msg()}});
  }
}

Reply AccountService::login(const Json& body, const std::string& client) {
  std::string rawName, password;
  Reply refusal;
  if (!textField(body, "username", rawName, refusal) || !textField(body, "password", password, refusal)) return refusal;
  // Only the name is trimmed; spaces around a password are part of it.
  std::string name = trim(rawName);
  if (name.empty() || password.empty()) return refuse(400, "用户名和密码不能为空");
  // Such a name or password can never have been registered: refuse at once,
  // which tells nothing about any account.
  if (!nameProblem(name).empty() || password.size() > kMaxPassword) return refuse(401, kBadCredentials);

  // Lower-cased so that "Bob" and "bob" share one set of counters, as they share one account in
  // the store.
  std::string key = toLowerAscii(name), source = sourceOf(client);
  auto admit = limiter_.begin(key, source);
  // If the limits cannot be read the sign-in stops here, before any password is checked.
  if (!admit) return unavailable("sign-in limit", admit.error());
  if (admit->kind != Admission::go) {
    metrics_.rateLimited("sign-in");
    logEvent("sign-in limited", Json{{"user", name}, {"source", source}});
    return limited(*admit, "登录过于频繁");
  }
  // From here each path must hand the admission back through finish. An unknown name goes to
  // verifyDummy and is then treated as a wrong password: counted as failed and refused with the
  // same 401.
  auto found = store_.findUser(name);
  bool ok = false;
  if (!found)
    (void)limiter_.finish(key, source, *admit, Outcome::undecided);
  else if (found.value())
    ok = hasher_.verify(found.value()->passwordHash, password);
  else
    hasher_.verifyDummy(password);
  if (!found) return unavailable("sign-in lookup", found.error());
  // A failure that cannot be counted is not answered either: else the
  // guesses made while the store fails would be free.
  if (auto st = limiter_.finish(key, source, *admit, ok ? Outcome::succeeded : Outcome::failed); !st)
    return unavailable("sign-in limit", st.error());
  metrics_.signIn(ok);
  if (!ok) {
    logEvent("sign-in refused", Json{{"user", name}, {"source", source}});
    return refuse(401, kBadCredentials);
  }
  // Safe to dereference: ok becomes true only in the branch where a row was found.
  const UserRow& user = *found.value();
  std::string token;
  // Replaces the user's earlier tokens, so signing in here signs the user out elsewhere. The
  // argument call also fills `token` for the reply below.
  if (auto st = store_.replaceTokens(user.id, grant(token)); !st) return unavailable("issuing a token", st.error());
  purgeNowAndThen();
  logEvent("signed in", Json{{"user", user.name}});
  return Reply{200, Json{{"token", token}, {"user", Json{{"name", user.name}, {"uuid", user.uuid}}}}, 0};
}

Reply AccountService::registerUser(const Json& body, const std::string& client) {
  std::string rawName, password, rawEmail;
  Reply refusal;
  if (!textField(body, "username", rawName, refusal) || !textField(body, "password", password, refusal) ||
      !textField(body, "email", rawEmail, refusal))
    return refusal;
  std::string name = trim(rawName), email = trim(rawEmail);
  if (auto problem = nameProblem(name); !problem.empty()) return refuse(400, problem);
  if (password.size() < kMinPassword) return refuse(400, "密码至少 6 位");
  if (password.size() > kMaxPassword) return refuse(400, "密码不能超过 1024 位");
  if (!email.empty() && !emailLooksValid(email)) return refuse(400, "邮箱格式不正确");

  // A taken name is refused before the costly hash; the insert below still
  // settles a race between two registrations of one name.
  auto existing = store_.findUser(name);
  // Nothing has been hashed or counted against the source yet, so a store failure or a taken name
  // costs the client none of its registrations.
  if (!existing) return unavailable("registration lookup", existing.error());
  if (existing.value()) return refuse(409, "用户名已被注册");
  // Counted once the request would make an account: only those cost a hash.
  std::string source = sourceOf(client);
  auto admit = registrations_.admit(source);
  if (!admit) return unavailable("registration limit", admit.error());
  if (admit->kind != Admission::go) {
    metrics_.rateLimited("register");
    logEvent("registration limited", Json{{"source", source}});
    return limited(*admit, "注册过于频繁");
  }
  auto hash = hasher_.hash(password);
  if (!hash) {
    logEvent("hashing failed", Json{{"error", hash.msg()}});
    return refuse(503, "服务器繁忙，请稍后再试");
  }
  std::string token;
  // The zeros for id and regTime are not written by the insert; the database sets both. Use the
  // row that addUser returns, not this one, for the reply.
  UserRow row{0, name, newUUID(), hash.value(), email, 0};
  auto added = store_.addUser(row, grant(token));
  if (!added) return unavailable("registration", added.error());
  // An empty result means another request took the name after the lookup above.
  if (!added.value()) return refuse(409, "用户名已被注册");
  const UserRow& user = *added.value();
  // The account is made whatever happens here; without the record its
  // owner is a stranger until the first sign-in from there.
  if (auto st = limiter_.remember(toLowerAscii(user.name), source); !st) {
    metrics_.storeError();
    logEvent("store error", Json{{"during", "registration place"}, {"error", st.msg()}});
  }
  logEvent("registered", Json{{"user", user.name}});
  return Reply{200,
               Json{{"token", token},
                    {"user", Json{{"name", user.name}, {"uuid", user.uuid}, {"regTime", localDateTime(user.regTime)}}}},
               0};
}

bool AccountService::bearerToken(std::string_view authorization, std::string& token, Reply& refusal) {
  std::string header = trim(authorization);
  if (header.empty()) {
    refusal = refuse(401, "缺少凭据，请先登录");
    return false;
  }
  const std::string scheme = "bearer ";
  // The scheme matches in any letter case and must be followed by more text. "Bearer " is trimmed
  // to six characters, shorter than the seven of the scheme, so it yields an empty token and fails
  // the check below.
  token = header.size() > scheme.size() && toLowerAscii(header.substr(0, scheme.size())) == scheme
              ? trim(std::string_view(header).substr(scheme.size()))
              : std::string();
  // Exactly 64 lower-case hex digits; upper case is refused. Malformed text never reaches the
  // store. `token` may hold such text on failure, so callers must go by the return value.
  bool wellFormed = token.size() == 64;
  for (char c : token) wellFormed = wellFormed && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!wellFormed) refusal = refuse(401, kStaleToken);
  return wellFormed;
}

bool AccountService::authenticate(std::string_view authorization, UserRow& user, Reply& refusal) {
  std::string token;
  if (!bearerToken(authorization, token, refusal)) return false;
  auto found = store_.userForToken(tokenDigest(token));
  if (!found) {
    // A store failure must stay a 503: a 401 would tell the client that its token is dead when
    // nothing is known about it.
    refusal = unavailable("token lookup", found.error());
    return false;
  }
  if (!found.value()) {
    refusal = refuse(401, kStaleToken);
    return false;
  }
  user = *found.value();
  return true;
}

Reply AccountService::me(std::string_view authorization) {
  UserRow user;
  Reply refusal;
  if (!authenticate(authorization, user, refusal)) return refusal;
  // The row also carries the password hash and the email; name and uuid are picked out by hand so
  // that neither is sent.
  return Reply{200, Json{{"user", Json{{"name", user.name}, {"uuid", user.uuid}}}}, 0};
}

Reply AccountService::logout(std::string_view authorization) {
  std::string token;
  Reply refusal;
  if (!bearerToken(authorization, token, refusal)) return refusal;
  // Skips authenticate, since deleting a digest that is not stored still succeeds; an expired
  // token therefore gets the same 200.
  if (auto st = store_.revokeToken(tokenDigest(token)); !st) return unavailable("sign-out", st.error());
  return Reply{200, Json{{"ok", true}}, 0};
}

Reply AccountService::notice() { return Reply{200, Json{{"notice", cfg_.notice}, {"version", cfg_.noticeVersion}}, 0}; }

Reply AccountService::heartbeat(std::string_view authorization, const Json& body) {
  UserRow user;
  Reply refusal;
  if (!authenticate(authorization, user, refusal)) return refusal;
  std::string version;
  if (!textField(body, "version", version, refusal)) return refusal;
  // Control characters are refused, while a version that is merely too long is clipped to
  // kMaxClientVersion below.
  if (hasControl(version)) return refuse(400, "字段 version 含有控制字符");
  if (auto st = store_.recordHeartbeat(user.id, clipUtf8(version, kMaxClientVersion)); !st)
    return unavailable("heartbeat", st.error());
  return Reply{200, Json{{"ok", true}}, 0};
}

Reply AccountService::status() {
  auto users = store_.userCount();
  if (!users) return unavailable("status", users.error());
  auto active = store_.activeWithin(kActiveWindowSec);
  if (!active) return unavailable("status", active.error());
  return Reply{
      200, Json{{"name", cfg_.name}, {"users", users.value()}, {"online", active.value()}, {"version", kServerVersion}},
      0};
}

// Builds its own 503 instead of using unavailable: a failed probe is counted but not logged, and
// the body has `status` rather than `msg`.
Reply AccountService::health() {
  if (auto st = store_.ping(); !st) {
    metrics_.storeError();
    return Reply{503, Json{{"status", "unavailable"}}, 0};
  }
  return Reply{200, Json{{"status", "ok"}}, 0};
}

}  // namespace accountsrv
