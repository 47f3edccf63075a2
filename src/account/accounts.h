#pragma once
// Operations on the list of accounts: switching, removing, renewing one
// account, and which account plays (an instance's own choice, else the
// current account).
#include <string>

#include "account/account.h"
#include "base/json.h"
#include "base/result.h"

class App;
struct Settings;

// Renews entry id's tokens when they are due, as a launch needs them: a
// Microsoft token about to expire, a Yggdrasil token its server refuses.
Status renewAccount(App& app, const std::string& id);

// Makes entry id the current account, its tokens renewed first; the record.
Result<AccountInfo> switchAccount(App& app, const std::string& id);
// Forgets entry id: the current one signs out as the logout route does;
// another is dropped from the list and its token revoked where it was
// issued. Instances that named it fall back to the current account.
Status removeAccount(App& app, const std::string& id);

// The id the current instance names when it is still listed, else the
// current account's (empty: nobody is signed in). byInstance tells which.
std::string playingAccountId(App& app, const Settings& s, bool* byInstance = nullptr);
// The account a launch plays with, its tokens renewed first; the empty
// record when nobody is signed in.
Result<AccountInfo> accountForLaunch(App& app);
// For /api/state: {"list": [accountListForm...], "current": id, "play":
// {"id", "name", "mode", "server", "javaOwned", "byInstance"} or null}.
Json accountsState(App& app, const Settings& s);
