#pragma once
// Third-party sign-in servers (the Yggdrasil protocol, as authlib-injector
// serves it): the servers the player added, their discovery (the
// API-location header, the metadata), the sign-in with its choice of profile,
// and the check and renewal of an access token.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "account/account.h"
#include "base/json.h"
#include "base/result.h"

class App;

struct YggServer {
  std::string address;   // as the player added it ("https://" put in front when it had no scheme)
  std::string root;      // the API root: where the metadata was served, without a trailing "/"
  std::string name;      // the metadata's "meta.serverName", else the root's host
  std::string metadata;  // base64 of the metadata's exact bytes: the launch's prefetched copy
};

// Larger metadata is refused: its base64 goes on the game's command line.
inline constexpr size_t kMaxYggMetadataBytes = 16 << 10;
inline constexpr size_t kMaxYggServers = 32;

// Fetches address (redirects followed, at most 5 and never in a circle),
// follows its API-location header once (the address itself is the root
// without one) and reads the metadata there. Addresses named by the server
// (redirects, the header) must pass the reach policy for outside content,
// with the address's own origin trusted.
Result<YggServer> discoverYggServer(const std::string& address);

// The servers added so far (yggdrasil-servers.json in the data folder).
std::vector<YggServer> yggServers(App& app);
// The server whose API root is root (as an account stored it).
std::optional<YggServer> yggServerByRoot(App& app, const std::string& root);
// Discovers address and keeps it, over the entry of the same address or
// root; a root that moved leaves the accounts of the old one to sign in anew.
Result<YggServer> addYggServer(App& app, const std::string& address);
// Forgets the server of that root or address.
Status removeYggServer(App& app, const std::string& rootOrAddress);
// {"ok": true, "servers": [{"address", "root", "name"}]}
Json yggServersReply(App& app);

struct YggProfile {
  std::string id;  // 32 hexadecimal digits, lower case
  std::string name;
};
// The signed-in account (stored as the current one), or the profiles to
// choose from when the account has several and none was named.
struct YggSignIn {
  std::optional<AccountInfo> account;
  std::vector<YggProfile> profiles;
};
// server: a root or an address of the list. profile: an id or name of the
// second call, empty on the first.
Result<YggSignIn> yggLogin(App& app, const std::string& server, const std::string& username,
                           const std::string& password, const std::string& profile);

// Before a launch or a switch: checks entry id's access token with /validate
// and renews it with /refresh when refused. Nothing for other kinds.
Status yggRenewIfNeeded(App& app, const std::string& id);

// Best effort once the account is forgotten here: /invalidate at the server
// that issued its token, waiting waits().signOutMs at most.
void yggSignOut(const AccountInfo& a);
