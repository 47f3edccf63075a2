#pragma once
// The host profile: every platform-bound value the rest of the launcher reads.
// The build picks the profile of the machine it targets; tests can take the
// other one to check Windows behaviour on Linux.
#include <string>
#include <utility>
#include <vector>

struct HostProfile {
  std::string osName;                            // os name in library and argument rules, natives map key
  std::string ruleArch;                          // arch in rules
  std::string statePlatform;                     // "/api/state" app.platform
  std::string stateArch;                         // "/api/state" app.arch
  std::string nativesMarker;                     // classifier text of native jars for this host
  std::vector<std::string> foreignArchSuffixes;  // native jars of other architectures
  std::string classpathSep;
  std::string javaBinRel;          // java executable inside an unpacked runtime
  std::string javaConsoleBinName;  // console java beside the windowed one, for probing
  std::string runtimeFolderFmt;    // runtime folder name, %d = major version
  std::string adoptiumOs, adoptiumArch, runtimeArchiveExt;
  std::string updateOs, updateArch;  // update-package filter
  std::string nativesTestOs, nativesTestArch;
  std::string componentLibFmt;  // component library file name, %s = NAME
  char pathSep;                 // separator inside file paths
  bool windows;
  // Set for the game process when software rendering is on.
  std::vector<std::pair<std::string, std::string>> softwareRenderEnv;
};

const HostProfile& hostProfile();  // the profile of this build
const HostProfile& windowsProfile();
const HostProfile& linuxProfile();
