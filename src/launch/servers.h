#pragma once
// The saved multiplayer servers of the launch form and the address last used.
#include <string>
#include <vector>

#include "app/settings.h"
#include "base/json.h"
#include "base/result.h"

class App;

// {"ok", "servers", "last"}
Json serverList(App& app);
// Adds a server or renames the one with the same address; empty fields change
// nothing. A name or address too long, or a full list, is a bad request.
Result<Json> saveServer(App& app, const std::string& name, const std::string& address);
Json deleteServer(App& app, const std::string& address);
Json setLastServer(App& app, const std::string& address);
// The list as the page reads it (null when empty).
Json serversJson(const std::vector<Server>& list);
