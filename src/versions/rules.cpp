// Library rules, the inheritance merge and maven paths: pure functions of
// their inputs and the host profile.
#include <unordered_map>

#include "base/strings.h"
#include "versions/descriptor.h"

// All conditions must hold, and an empty one matches anything. Without a feature map a rule naming
// a feature fails, even one that wants it false; with a map, an absent name counts as false.
bool ruleMatches(const Rule& rule, const Features* features, const HostProfile& host) {
  if (!rule.OS.Name.empty() && !equalsFoldAscii(rule.OS.Name, host.osName)) return false;
  if (!rule.OS.Arch.empty() && !equalsFoldAscii(rule.OS.Arch, host.ruleArch)) return false;
  for (const auto& [name, want] : rule.Features) {
    if (!features) return false;
    auto it = features->find(name);
    bool have = it != features->end() && it->second;
    if (have != want) return false;
  }
  return true;
}

// The last matching rule decides, and a non-empty list with no match refuses. For "allow all, then
// disallow system X", X ends at false and other hosts stay at true.
bool rulesAllow(const std::vector<Rule>& rules, const HostProfile& host, const Features* features) {
  if (rules.empty()) return true;
  bool allowed = false;
  for (const auto& r : rules)
    if (ruleMatches(r, features, host)) allowed = r.Action == "allow";
  return allowed;
}

// The child's own values win, and a block such as JavaVersion is taken whole, judged by a single
// field of it.
void mergeDetail(VersionDetail& child, const VersionDetail& parent) {
  if (child.MainClass.empty()) child.MainClass = parent.MainClass;
  if (child.Assets.empty()) child.Assets = parent.Assets;
  if (child.AssetIndex.URL.empty()) child.AssetIndex = parent.AssetIndex;
  if (child.Downloads.Client.URL.empty()) child.Downloads.Client = parent.Downloads.Client;
  if (child.MinecraftArguments.empty()) child.MinecraftArguments = parent.MinecraftArguments;
  if (child.Arguments.Game.empty()) child.Arguments.Game = parent.Arguments.Game;
  if (child.Arguments.Jvm.empty()) child.Arguments.Jvm = parent.Arguments.Jvm;
  if (child.JavaVersion.Component.empty()) child.JavaVersion = parent.JavaVersion;
  // Loader descriptors rarely carry their own log configuration; without the
  // parent's the game would start with its unpatched default.
  if (child.Logging.is_null()) child.Logging = parent.Logging;

  // Holds positions, not pointers, because push_back may move the libraries. Names include the
  // version: an identical name takes the parent's entry in place, while differing versions are
  // both kept.
  std::unordered_map<std::string, size_t> byName;
  for (size_t i = 0; i < child.Libraries.size(); i++) byName[child.Libraries[i].Name] = i;
  for (const auto& lib : parent.Libraries) {
    auto it = byName.find(lib.Name);
    if (it != byName.end())
      child.Libraries[it->second] = lib;
    else
      child.Libraries.push_back(lib);
  }
}

// With "/" as separator, "org.demo:lib:1.2" becomes "org/demo/lib/1.2/lib-1.2.jar". Fewer than
// three parts give "".
std::string mavenRelPath(const std::string& coordinate, const HostProfile& host) {
  std::vector<std::string> parts = split(coordinate, ':');
  if (parts.size() < 3) return "";
  std::string group = parts[0];
  for (char& c : group)
    if (c == '.') c = host.pathSep;
  const std::string& artifact = parts[1];
  const std::string& version = parts[2];
  std::string sep(1, host.pathSep);
  return group + sep + artifact + sep + version + sep + artifact + "-" + version + ".jar";
}

// For example "natives-${arch}" becomes "natives-64"; "" means no natives for this host.
std::string nativesClassifier(const Library& lib, const HostProfile& host) {
  auto it = lib.Natives.find(host.osName);
  if (it == lib.Natives.end()) return "";
  return replaceAll(it->second, "${arch}", "64");
}

bool nativesOnly(const Library& lib) {
  return !lib.Natives.empty() && lib.Downloads.Artifact.URL.empty() && lib.Downloads.Artifact.Path.empty();
}
