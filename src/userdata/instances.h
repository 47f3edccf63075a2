#pragma once
// Instances: named game folders kept in the settings, one of them current.
#include <string>

#include "base/json.h"
#include "base/result.h"

class App;

inline constexpr const char* kDefaultInstance = "默认";

// Adds the instance and makes it current (name trimmed; one plain name).
Status createInstance(App& app, const std::string& name);
// Makes name current ("默认" is the game directory itself).
Status switchInstance(App& app, const std::string& name);
// Forgets name; its folder stays on disk.
Status deleteInstance(App& app, const std::string& name);

// Names the account instance name plays with (an id of the account list);
// empty: the current account. The default instance always plays with the
// current account.
Status setInstanceAccount(App& app, const std::string& name, const std::string& accountId);

// {"ok": true, "list": [{"name", "current", "account"}...], "current": as
// stored}; "account" is the id an instance names, or empty.
Json instancesReply(App& app);
