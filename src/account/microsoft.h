#pragma once
// Microsoft sign-in: the device-code flow with its one background poll, the
// Xbox Live → XSTS → Minecraft services chain, token renewal and sign-out.
#include <cstdint>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/result.h"

class App;

// The chain's steps, plain functions over the services' addresses.
struct XboxToken {
  std::string token, userHash, gamerTag;
};
struct MinecraftLogin {
  std::string accessToken;
  int64_t expiresIn = 0;
};
struct MinecraftProfile {
  std::string id, name;
};
Result<XboxToken> msXboxLive(const std::string& msAccessToken);
Result<XboxToken> msXSTS(const std::string& xblToken);
Result<MinecraftLogin> msMinecraftLogin(const std::string& userHash, const std::string& xstsToken);
Result<MinecraftProfile> msFetchProfile(const std::string& mcAccessToken);
std::string msXErrText(int64_t code);
// The one error of an account without a Java profile, and its test.
Error noJavaError();
bool isNoJava(const Error& e);

// One flow's identity, so that a poll that was cancelled or replaced changes
// neither the state nor the account any more.
struct MsFlow;

// Routes' operations.
Result<Json> msStartLogin(App& app);
// "ok", "running", "status", "msg", "userCode", "verify", "interval", "expires".
Json msStateSnapshot(App& app);
void msCancelLogin(App& app);
void msLogout(App& app);

// Runs the chain and stores the account (flow: the device-code flow it
// belongs to, null for a renewal).
Status msApplyMSA(App& app, const std::string& msAccessToken, const std::string& refreshToken,
                  const std::shared_ptr<MsFlow>& flow = nullptr);
// Renews entry id's token when it is about to expire (nothing for an account
// that is not a Microsoft one owning the game); the renewed record is stored
// over that entry, current or not.
Status msRenewIfNeeded(App& app, const std::string& id);
// msRenewIfNeeded for the current account.
Status msRefreshIfNeeded(App& app);
Status msRefreshFullChain(App& app);
// The refresh route: {"ok": true, "account"}, or the error and whether the
// full chain was tried (then the reply carries the account too).
struct MsRefreshOutcome {
  Status status;
  bool triedFullChain = false;
};
MsRefreshOutcome msRefreshRoute(App& app);
