#pragma once
// The account server and the Microsoft sign-in chain (device code, token,
// Xbox Live, XSTS, Minecraft services) on a World, scriptable per test:
// canned replies per path, hanging replies, poll outcomes, XErr codes, a
// user-hash mismatch, no Java profile, refused refresh tokens. Every token
// handed out is remembered, so tests can look for it where it must not be.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakeworld/fakeworld.h"

namespace fakeworld {

// n random hexadecimal digits: the services' tokens.
std::string randomHex(size_t n);

// A reply served instead of the usual one.
struct Canned {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

// Per-path scripting shared by both services.
class Script {
 public:
  ~Script();
  // Served in order, one per request, before the usual handling.
  void queue(const std::string& path, Canned c);
  // Requests to path wait unanswered until hang(path, false) or release().
  void hang(const std::string& path, bool on);
  void release();
  // Requests that reached path (also those still hanging).
  size_t arrivals(const std::string& path) const;
  // True when the script answered (or held and then dropped) the request.
  bool serve(const Request& req, Response& res);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::deque<Canned>> canned_;
  std::map<std::string, bool> hanging_;
  std::map<std::string, size_t> arrivals_;
  bool closing_ = false;
  int inside_ = 0;
};

class AccountServer {
 public:
  explicit AccountServer(World& w);
  Script& script() { return script_; }
  void addUser(const std::string& name, const std::string& password, const std::string& uuid);
  // The token the server issued last for name ("" when none).
  std::string tokenOf(const std::string& name) const;
  void revokeTokens();
  // Tokens signed out through /api/launcher/logout, in order (live or not).
  std::vector<std::string> signedOutTokens() const;
  void setNotice(const std::string& notice, const std::string& version);
  std::vector<std::string> issuedTokens() const;

 private:
  struct User {
    std::string password, uuid;
  };
  World& w_;
  Script script_;
  mutable std::mutex mu_;
  std::map<std::string, User> users_;
  std::map<std::string, std::string> tokens_;  // token → user
  std::vector<std::string> issued_, signedOut_;
  std::string notice_ = "fakeworld 公告", noticeVersion_ = "9.9.9";
};

class Microsoft {
 public:
  explicit Microsoft(World& w);
  Script& script() { return script_; }

  // The device-code reply (keys may be removed or changed by tests).
  void setDeviceCodeReply(Json reply);
  Json deviceCodeReply() const;
  // Outcomes of the next token polls, in order: "authorization_pending",
  // "slow_down", "authorization_declined", "expired_token", any other error
  // code, "no_access_token" (200 without it) or "ok". Used up: "ok".
  void scriptPolls(std::vector<std::string> outcomes);
  // Steady-clock milliseconds of each device-code poll.
  std::vector<int64_t> pollTimesMs() const;

  void setXErr(int64_t code);                    // 0: XSTS answers normally
  void setXstsUserHash(const std::string& uhs);  // empty: the real one
  void setNoJava(bool on);
  void refuseRefresh(bool on);
  void setMinecraftExpiresIn(int64_t seconds);
  // A refresh token the service would accept (for accounts written by tests).
  std::string issueRefreshToken();

  std::vector<std::string> issuedSecrets() const;
  size_t refreshGrants() const;
  std::string userHash() const { return "uhs-4242"; }
  std::string gamerTag() const { return "XboxTag"; }
  std::string profileName() const { return "MsPlayer"; }
  std::string profileId() const { return "0a1b2c3d4e5f60718293a4b5c6d7e8f9"; }

 private:
  std::string mint(const char* kind);
  World& w_;
  Script script_;
  mutable std::mutex mu_;
  Json deviceReply_;
  std::deque<std::string> polls_;
  std::vector<int64_t> pollTimes_;
  int64_t xerr_ = 0;
  std::string xstsHash_;
  bool noJava_ = false, refuseRefresh_ = false;
  int64_t mcExpires_ = 86400;
  size_t refreshGrants_ = 0;
  uint64_t seq_ = 0;
  std::string salt_;
  std::vector<std::string> issued_;
  std::map<std::string, std::string> valid_;  // token → kind
};

// The TOVRA_URL_* variables of the account server, the Microsoft chain and
// the authlib-injector artifacts.
const std::vector<std::string>& accountServiceVariables();
// Points them at world for this process (environment and cached addresses).
void pointAccountServicesAt(const World& world);

}  // namespace fakeworld
