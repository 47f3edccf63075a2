/*
 * Answers the launcher's requests by joining the sign-in limiter, the password hasher and the
 * store, and turns each outcome into a Reply. Fields are checked first, so a malformed sign-in or
 * registration is refused before any hashing or database work. login and registerUser both end by
 * issuing a new token, of which the store receives just the digest; me and heartbeat accept that
 * token again through authenticate. Store errors go to the log in detail, and where they stop a
 * request the client sees a general message.
 */
#include "service.h"

#include <ctime>

#include "log.h"
#include "options.h"

namespace accountsrv {

namespace {

constexpr size_t kMinName = 3, kMaxName = 16;
constexpr size_t kMinPassword = 6, kMaxPassword = 1024;
constexpr size_t kMaxEmail = 254;
constexpr size_t kMaxClientVersion = 64;
// A launcher beats every 90 s; two missed beats and it no longer counts.
constexpr int64_t kActiveWindowSec = 180;
constexpr int64_t kPurgeEverySec = 3600;

// Unknown names, wrong passwords and names that break the rules all get this one text, so the
// reply does not tell them apart.
const char* const kBadCredentials = "用户名或密码错误";
const char* const kStaleToken = "凭据无效或已过期，请重新登录";
const char* const kInternal = "服务器内部错误，请稍后再试";

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(ws);
  // e is the index of the last character kept, hence the + 1: " bob " has b = 1 and e = 3, which
  // gives length 3.
  return std::string(s.substr(b, e - b + 1));
}

// Folds ASCII letters only, as SQLite's NOCASE does, so the limiter key in login treats the same
// names as equal as the users table does.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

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

// Wants exactly one '@' with something on both sides, and no spaces or control characters; "a@b"
// passes. An empty text fails, so registerUser skips this check when no email was given.
bool emailLooksValid(const std::string& e) {
  if (e.size() > kMaxEmail) return false;
  auto at = e.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == e.size() || e.find('@', at + 1) != std::string::npos)
    return false;
  // Read as unsigned, bytes of non-ASCII letters are above ' ' and pass; as negative chars they
  // would be refused.
  for (unsigned char c : e)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

std::string lockMessage(int64_t seconds) { return "登录失败次数过多，请 " + std::to_string(seconds) + " 秒后再试"; }

}  // namespace

Reply refuse(int status, std::string msg) { return Reply{status, Json{{"msg", std::move(msg)}}, 0}; }

std::string nameProblem(std::string_view name) {
  if (name.size() < kMinName || name.size() > kMaxName) return "用户名需 3–16 个字符";
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return "用户名只能包含字母、数字和下划线";
  }
  return "";
}

AccountService::AccountService(Store& store, PasswordHasher& hasher, ServiceConfig cfg)
    : store_(store), hasher_(hasher), cfg_(std::move(cfg)) {}

// Hands the plain token back through the reference and puts its digest in the grant. With t = 1000
// and a lifetime of 3600 the token expires at 4600.
TokenGrant AccountService::grant(std::string& token, int64_t t) {
  token = newToken();
  return TokenGrant{tokenDigest(token), t, t + cfg_.tokenLifetimeSec};
}

void AccountService::purgeNowAndThen(int64_t t) {
  // lastPurge_ starts at 0, so the first sign-in after a start purges. When several threads find
  // the hour over, the exchange lets one through. A failed purge is not tried again until the next
  // hour; expired tokens are still refused meanwhile, because userForToken checks the time itself.
  int64_t last = lastPurge_.load();
  if (t - last < kPurgeEverySec || !lastPurge_.compare_exchange_strong(last, t)) return;
  if (auto st = store_.purgeExpired(t); !st) logLine("purging expired tokens failed: " + st.msg());
}

Reply AccountService::login(const Json& body) {
  std::string rawName, password;
  Reply refusal;
  if (!textField(body, "username", rawName, refusal) || !textField(body, "password", password, refusal)) return refusal;
  std::string name = trim(rawName);
  if (name.empty() || password.empty()) return refuse(400, "用户名和密码不能为空");
  // Such a name or password can never have been registered: refuse at once,
  // which tells nothing about any account.
  if (!nameProblem(name).empty() || password.size() > kMaxPassword) return refuse(401, kBadCredentials);

  std::string key = lower(name);
  // "Bob" and "bob" share one key, so changing letter case does not give fresh attempts. Once past
  // the two refusals below, each path must reach finish() to report how the attempt ended.
  Admission admit = limiter_.begin(key, now());
  if (admit.kind == Admission::locked) {
    Reply r = refuse(429, lockMessage(admit.waitSec));
    r.retryAfter = admit.waitSec;
    return r;
  }
  if (admit.kind == Admission::busy) {
    Reply r = refuse(429, "该用户名正在登录中，请稍后再试");
    r.retryAfter = 1;
    return r;
  }
  auto found = store_.findUser(name);
  // Stays false for a lookup error and for an unknown name, whatever the hasher's dummy run does.
  bool ok = false;
  if (!found)
    logLine("sign-in lookup failed: " + found.msg());
  else if (found.value())
    ok = hasher_.verify(found.value()->passwordHash, password);
  else
    hasher_.verifyDummy(password);
  // Comes before the returns below so that a database error also ends the attempt, as undecided
  // rather than as a wrong password. The time is read again because hashing may have taken a
  // while.
  limiter_.finish(key, !found ? Outcome::undecided : ok ? Outcome::succeeded : Outcome::failed, now());
  if (!found) return refuse(500, kInternal);
  if (!ok) {
    logLine("sign-in refused: " + name);
    return refuse(401, kBadCredentials);
  }
  const UserRow& user = *found.value();
  std::string token;
  int64_t t = now();
  // Signing in revokes the user's earlier tokens, so a second launcher signing in with the same
  // account ends the first one's session.
  if (auto st = store_.replaceTokens(user.id, grant(token, t)); !st) {
    logLine("issuing a token failed: " + st.msg());
    return refuse(500, kInternal);
  }
  purgeNowAndThen(t);
  logLine("signed in: " + user.name);
  // The name comes from the stored row: signing in as "BOB" to an account registered as "Bob"
  // answers "Bob".
  return Reply{200, Json{{"token", token}, {"user", Json{{"name", user.name}, {"uuid", user.uuid}}}}, 0};
}

Reply AccountService::registerUser(const Json& body) {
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
  if (!existing) {
    logLine("registration lookup failed: " + existing.msg());
    return refuse(500, kInternal);
  }
  if (existing.value()) return refuse(409, "用户名已被注册");
  auto hash = hasher_.hash(password);
  if (!hash) {
    logLine("registration hashing failed: " + hash.msg());
    return refuse(503, "服务器繁忙，请稍后再试");
  }
  // Read after the hashing, so the token's lifetime does not start while the password is still
  // being worked on.
  int64_t t = now();
  std::string token;
  // The id of 0 is a placeholder that addUser does not store; the database picks the real one,
  // returned in the added row.
  UserRow row{0, name, newUUID(), hash.value(), email, t};
  auto added = store_.addUser(row, grant(token, t));
  if (!added) {
    logLine("registration failed: " + added.msg());
    return refuse(500, kInternal);
  }
  // An empty result is the lost race: another request took the name after the lookup above.
  if (!added.value()) return refuse(409, "用户名已被注册");
  const UserRow& user = *added.value();
  logLine("registered: " + user.name);
  return Reply{200,
               Json{{"token", token},
                    {"user", Json{{"name", user.name}, {"uuid", user.uuid}, {"regTime", localDateTime(user.regTime)}}}},
               0};
}

bool AccountService::authenticate(std::string_view authorization, UserRow& user, Reply& refusal) {
  std::string header = trim(authorization);
  if (header.empty()) {
    refusal = refuse(401, "缺少凭据，请先登录");
    return false;
  }
  const std::string scheme = "bearer ";
  // The scheme matches in any letter case. A header without it, or with nothing after it, gives an
  // empty token, which the length check then refuses.
  std::string token = header.size() > scheme.size() && lower(header.substr(0, scheme.size())) == scheme
                          ? trim(std::string_view(header).substr(scheme.size()))
                          : std::string();
  // Anything but 64 lowercase hex digits is refused here, before a digest is computed or the
  // database is asked.
  bool wellFormed = token.size() == 64;
  for (char c : token) wellFormed = wellFormed && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!wellFormed) {
    refusal = refuse(401, kStaleToken);
    return false;
  }
  auto found = store_.userForToken(tokenDigest(token), now());
  if (!found) {
    logLine("token lookup failed: " + found.msg());
    refusal = refuse(500, kInternal);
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
  return Reply{200, Json{{"user", Json{{"name", user.name}, {"uuid", user.uuid}}}}, 0};
}

Reply AccountService::notice() { return Reply{200, Json{{"notice", cfg_.notice}, {"version", cfg_.noticeVersion}}, 0}; }

Reply AccountService::heartbeat(std::string_view authorization, const Json& body) {
  UserRow user;
  Reply refusal;
  if (!authenticate(authorization, user, refusal)) return refusal;
  std::string version;
  if (!textField(body, "version", version, refusal)) return refusal;
  // An overlong version is cut instead of refused, so the heartbeat still counts. A missing one is
  // stored as "", replacing the earlier value.
  if (version.size() > kMaxClientVersion) version.resize(kMaxClientVersion);
  if (auto st = store_.recordHeartbeat(user.id, now(), version); !st) {
    logLine("heartbeat failed: " + st.msg());
    return refuse(500, kInternal);
  }
  return Reply{200, Json{{"ok", true}}, 0};
}

Reply AccountService::status() {
  auto users = store_.userCount();
  // Counts users by their last heartbeat, not by their tokens. A beat at 1000 still counts at 1180
  // and no longer at 1181.
  auto active = store_.activeSince(now() - kActiveWindowSec);
  if (!users || !active) {
    logLine("status failed: " + (users ? active.msg() : users.msg()));
    return refuse(500, kInternal);
  }
  return Reply{
      200, Json{{"name", cfg_.name}, {"users", users.value()}, {"online", active.value()}, {"version", kServerVersion}},
      0};
}

}  // namespace accountsrv
