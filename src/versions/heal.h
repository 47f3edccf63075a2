#pragma once
// The repair pass over every installed version's libraries and the mods.
#include "base/json.h"

class App;

// {"checked", "repaired", "failed", "damaged", "items"}.
Json healAll(App& app);
