#pragma once
// Pure assembly of the game's command line from a descriptor and the
// choices of one launch.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launch/args.h"
#include "versions/descriptor.h"
#include "versions/installed.h"

// Largest heap for a machine's physical memory; 0 means no cap.
int64_t heapCapMB(int64_t totalMB);
struct HeapChoice {
  int64_t heapMB = 0;
  bool capped = false;
  int64_t before = 0;  // heap before the cap
};
// The request's memory, else the setting; at least 512; capped by memory.
HeapChoice chooseHeap(int64_t requestedMB, int64_t settingMB, int64_t totalMB);

std::vector<std::string> collectorFlags(const std::string& perfProfile);
// Puts the unlock in front when an experimental option needs it.
std::vector<std::string> ensureUnlockExperimental(std::vector<std::string> args);

// True for a natives jar of this host: "natives-<os>" in the base name and
// no other architecture's suffix.
bool isNativeArtifact(const std::string& path, const HostProfile& host = hostProfile());

struct LibraryJars {
  std::vector<std::string> ordinary, natives;
};
// The library jars of a descriptor present on disk, in descriptor order.
LibraryJars collectLibraryJars(const VersionDetail& d, const std::string& librariesDir,
                               const std::function<bool(const std::string&)>& exists,
                               const HostProfile& host = hostProfile());

// Everything the command depends on besides the descriptor.
struct CommandInputs {
  LaunchValues values;  // placeholders (classpath, natives folder, identity, size)
  int64_t heapMB = 0;
  std::string perfProfile;
  std::string extraJvm;               // already chosen between request and setting
  std::vector<std::string> agentJvm;  // a Java agent's options (authlib-injector), after extraJvm
  std::string logConfigPath;          // empty: none
  bool fullscreen = false;
  std::string server;
};

struct GameCommand {
  std::vector<std::string> jvm;
  std::string mainClass;
  std::vector<std::string> game;
  // JVM options, main class and game arguments (no Java executable).
  std::vector<std::string> args() const;
};

GameCommand assembleCommand(const VersionDetail& d, const CommandInputs& in, const HostProfile& host = hostProfile());

// The "command" text of a launch reply: arguments joined with spaces, the
// identity's access token (wherever it stands) shown as its placeholder.
std::string commandText(const std::vector<std::string>& args, const LaunchIdentity& id);

// Splits at runs of white space (spaces, tabs, line breaks).
std::vector<std::string> splitFields(const std::string& s);
