#pragma once
// The authlib-injector agent a Yggdrasil account's game starts with: the jar,
// fetched once from the artifact service (the mirror as fallback), checked
// against the SHA-256 published beside it and kept in the data folder; and
// the launch's three JVM options.
#include <string>
#include <vector>

#include "account/account.h"
#include "account/yggdrasil.h"
#include "base/result.h"

class App;

// The agent jar in the data folder (authlib-injector.jar), downloaded when
// it is missing or no longer matches the digest it was verified against.
Result<std::string> ensureAuthlibInjector(App& app);

// -javaagent:<jar>=<API root>, -Dauthlibinjector.side=client and
// -Dauthlibinjector.yggdrasil.prefetched=<the stored metadata, base64>.
std::vector<std::string> authlibArguments(const std::string& jar, const YggServer& server);

// The options for a launch as account a: its server as stored (the root it
// signed in at must still be that server's) and the agent jar.
Result<std::vector<std::string>> authlibJvmArgs(App& app, const AccountInfo& a);
