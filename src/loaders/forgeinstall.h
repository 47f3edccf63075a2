#pragma once
// Installing a Forge or NeoForge build through its own installer, as a
// "loader" task: the installer (checked against the checksum its repository
// publishes), the libraries of its profile and of its version, the
// processors, and last the version that inherits from the game.
#include <string>

#include "base/result.h"

class App;
class Task;

// The task's job. Nothing of the installer runs before its checksum and the
// game version it names are checked; the version is written only once
// everything else is in place, so a failed or cancelled install leaves none.
Status installForge(App& app, Task& task, const std::string& kind, const std::string& mc, const std::string& loader);
