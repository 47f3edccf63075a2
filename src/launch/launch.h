#pragma once
// Launching an installed version: checks, identity, natives, Java, heap,
// the assembled command, and the start of the supervised game.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "versions/descriptor.h"

class App;

struct LaunchOptions {
  std::string Version;
  std::string Player;
  int64_t Memory = 0;
  std::string Java;
  int Width = 0, Height = 0;
  bool Fullscreen = false;
  std::string ExtraJVM;
  std::string Server;
};
// Lenient decoding of a launch request (keys without regard to case).
LaunchOptions decodeLaunchOptions(const Json& body);
// The keys it reads.
inline constexpr std::string_view kLaunchOptionKeys[] = {"version", "player",     "memory",   "java",  "width",
                                                         "height",  "fullscreen", "extraJvm", "server"};

// The game's log configuration file, downloaded when missing; empty when the
// descriptor has none or it cannot be fetched.
std::string ensureLogConfig(App& app, const VersionDetail& d);

// The reply of a started game or of the Android launch manifest. A request
// without a version takes the last one played.
Result<Json> launchGame(App& app, LaunchOptions o);
