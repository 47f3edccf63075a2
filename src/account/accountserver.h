#pragma once
// The client of the launcher's own account server: the request frame, sign-in,
// registration, the token check, the notice, the heartbeat and the probe of
// an address typed into the settings.
#include <string>

#include "account/account.h"
#include "base/json.h"
#include "base/result.h"

class App;

struct ApiReply {
  Json body;  // always an object
  long status = 0;
};

// Base address as the frame uses it: white space trimmed, trailing "/" gone.
std::string accountBase(const std::string& address);

// One exchange with the account server named by the setting AccountURL
// (apiRequest) or by base. body null: no body. token empty: no Authorization.
Result<ApiReply> apiRequest(App& app, const std::string& method, const std::string& path, const Json* body,
                            const std::string& token);
// statusSeen (when given) receives the reply's status even when the reply
// was refused as not JSON; timeoutMs 0 is the account server's usual wait.
Result<ApiReply> apiRequestWithBase(const std::string& base, const std::string& method, const std::string& path,
                                    const Json* body, const std::string& token, long* statusSeen = nullptr,
                                    long timeoutMs = 0);

// The account-server token the account may send to base: none for an
// account of another kind (offline, Microsoft, a third-party server), and
// none to a server other than the one that issued it (the address stored at
// sign-in).
std::string accountServerToken(const AccountInfo& a, const std::string& base);

Result<AccountInfo> login(App& app, const std::string& user, const std::string& password);
// "register" is a keyword of the language.
Result<AccountInfo> registerAccount(App& app, const std::string& user, const std::string& password,
                                    const std::string& email);
Status verifyAccount(App& app);
// Best effort after a local sign-out: asks the server that issued the
// account's token to revoke it, waiting waits().signOutMs at most. Nothing
// is sent for an offline or Microsoft account; a failure is only logged.
void signOutOnServer(App& app, const AccountInfo& signedOut);
// Never fails: an unreachable server gives the local offline notice. The
// result becomes the last notice; nothing is broadcast here.
NoticeInfo fetchNotice(App& app);
void heartbeat(App& app);
// {"ok", "ms", "users", "name", "raw"} or {"ok": false, "msg"[, "ms"]}.
Json probeServer(const std::string& address);

// The background job's two steps: the first notice (fetched and announced),
// and each later tick (heartbeat, then the check while the account is online).
void noticeJobFirstRun(App& app);
void noticeJobTick(App& app);
