#pragma once
// A third-party sign-in server (the Yggdrasil protocol as authlib-injector
// expects it) and the artifact service that publishes the agent, on a World.
//
// The skin site answers at its address with a page whose reply carries the
// API-location header; the API root serves the metadata and the four
// authserver routes. Users have one or several profiles; tokens can be made
// stale (refused by /validate, renewed by /refresh) or revoked. Every token
// handed out is remembered, so tests can look for it where it must not be.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakeworld/accounts.h"
#include "fakeworld/fakeworld.h"

namespace fakeworld {

struct YggProfileSpec {
  std::string id;  // 32 hexadecimal digits
  std::string name;
};

class YggdrasilServer {
 public:
  // The site at prefix, its API root at prefix + "/api/yggdrasil".
  explicit YggdrasilServer(World& w, std::string prefix = "/skin", std::string serverName = "Fake 皮肤站");
  Script& script() { return script_; }

  std::string address() const;  // the site, as a player types it
  std::string apiRoot() const;
  std::string apiPath() const { return prefix_ + "/api/yggdrasil"; }

  void addUser(const std::string& user, const std::string& password, std::vector<YggProfileSpec> profiles);
  // The metadata bytes served at the root (as they are, for the prefetched copy).
  std::string metadata() const;
  void setMetadata(std::string bytes);
  // The site's API-location header value ("" sends none: the site is the root).
  void setApiLocation(std::string value);

  // /validate refuses every token issued so far; /refresh still renews them.
  void makeTokensStale();
  // Both refuse every token issued so far.
  void revokeTokens();

  std::vector<std::string> issuedTokens() const;  // access and client tokens
  size_t count(const std::string& route) const;   // "authenticate", "refresh", "validate", "invalidate"
  std::vector<std::string> invalidated() const;

 private:
  struct Token {
    std::string user, clientToken, profile;
    bool stale = false;
  };
  struct User {
    std::string password;
    std::vector<YggProfileSpec> profiles;
  };
  World& w_;
  std::string prefix_;
  Script script_;
  mutable std::mutex mu_;
  std::string metadata_, apiLocation_;
  std::map<std::string, User> users_;
  std::map<std::string, Token> tokens_;
  std::vector<std::string> issued_, invalidated_;
  std::map<std::string, size_t> counts_;
};

// The agent's artifact service at "/artifact/latest.json" (the address of
// TOVRA_URL_AUTHLIB_INJECTOR) and the mirror's copy under
// "/mirrors/authlib-injector" (TOVRA_URL_BMCLAPI), each naming its jar and
// the jar's SHA-256.
class AuthlibArtifacts {
 public:
  AuthlibArtifacts(World& w, std::string jar);
  // The official service publishes a digest its jar does not have.
  void breakOfficial(bool on);
  const std::string& jar() const { return jar_; }

 private:
  void publish();
  World& w_;
  std::string jar_;
  bool broken_ = false;
};

}  // namespace fakeworld
