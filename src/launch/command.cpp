#include "launch/command.h"

#include <algorithm>

#include "base/files.h"
#include "base/strings.h"
#include "java/memory.h"
#include "versions/installed.h"

// The cap follows the same steps as the memory advice; an unknown total caps nothing.
int64_t heapCapMB(int64_t totalMB) { return totalMB <= 0 ? 0 : baseHeapMB(totalMB); }

HeapChoice chooseHeap(int64_t requestedMB, int64_t settingMB, int64_t totalMB) {
  HeapChoice c;
  // A request that is not positive falls back to the setting, and 512 is the floor. With 8192
  // requested on an 8192 MB machine the cap is 4096, so heapMB becomes 4096, before keeps 8192 and
  // capped is set.
  c.heapMB = std::max<int64_t>(requestedMB > 0 ? requestedMB : settingMB, 512);
  c.before = c.heapMB;
  if (int64_t cap = heapCapMB(totalMB); cap > 0 && cap < c.heapMB) {
    c.heapMB = cap;
    c.capped = true;
  }
  return c;
}

std::vector<std::string> collectorFlags(const std::string& perfProfile) {
  if (perfProfile == "low")
    return {"-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC",
            "-XX:MaxGCPauseMillis=300",         "-XX:+DisableExplicitGC",
            "-XX:G1HeapRegionSize=8M",          "-XX:G1NewSizePercent=15",
            "-XX:G1MaxNewSizePercent=30",       "-XX:+UseStringDeduplication"};
  if (perfProfile == "smooth")
    return {"-XX:+UseG1GC",
            "-XX:+ParallelRefProcEnabled",
            "-XX:MaxGCPauseMillis=100",
            "-XX:G1NewSizePercent=20",
            "-XX:G1MaxNewSizePercent=40",
            "-XX:+UnlockExperimentalVMOptions",
            "-XX:+DisableExplicitGC"};
  if (perfProfile == "high")
    return {"-XX:+UseParallelGC", "-XX:ParallelGCThreads=4", "-XX:+DisableExplicitGC", "-XX:MaxTenuringThreshold=15",
            "-XX:+AlwaysPreTouch"};
  // An empty or unknown profile name ends up here.
  return balancedG1Flags();
}

std::vector<std::string> ensureUnlockExperimental(std::vector<std::string> args) {
  constexpr const char* kUnlock = "-XX:+UnlockExperimentalVMOptions";
  bool has = std::find(args.begin(), args.end(), kUnlock) != args.end();
  bool needs = std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return startsWith(a, "-XX:G1NewSizePercent=") || startsWith(a, "-XX:G1MaxNewSizePercent=") ||
           startsWith(a, "-XX:MaxTenuringThreshold=");
  });
  // Put at the very front so that it precedes the options it unlocks, wherever they came from.
  if (needs && !has) args.insert(args.begin(), kUnlock);
  return args;
}

bool isNativeArtifact(const std::string& path, const HostProfile& host) {
  size_t slash = path.find_last_of("/\\");
  // Only the file name is examined, so a folder that happens to contain the marker does not make a
  // jar native.
  std::string base = toLowerAscii(slash == std::string::npos ? path : path.substr(slash + 1));
  if (!contains(base, host.nativesMarker)) return false;
  // A name can hold the marker and still be built for another architecture, which the suffixes
  // rule out.
  return std::none_of(host.foreignArchSuffixes.begin(), host.foreignArchSuffixes.end(),
                      [&](const std::string& suffix) { return contains(base, suffix); });
}

LibraryJars collectLibraryJars(const VersionDetail& d, const std::string& librariesDir,
                               const std::function<bool(const std::string&)>& exists, const HostProfile& host) {
  LibraryJars out;
  // A descriptor names paths relative to the libraries folder; one that
  // climbs out of it is not put on the classpath.
  auto present = [&](const std::string& rel, std::string& full) {
    if (rel.empty()) return false;
    full = joinPath(librariesDir, rel);
    return pathWithin(librariesDir, full) && exists(full);
  };
  for (const Library& lib : d.Libraries) {
    if (!rulesAllow(lib.Rules, host, nullptr)) continue;
    std::string full;
    // A library may contribute twice: its natives classifier here and its own jar below.
    if (std::string cls = nativesClassifier(lib, host); !cls.empty()) {
      auto it = lib.Downloads.Classifiers.find(cls);
      if (it != lib.Downloads.Classifiers.end() && present(it->second.Path, full)) out.natives.push_back(full);
    }
    // Older natives-only libraries have no jar of their own to look for.
    if (nativesOnly(lib)) continue;
    // Without a stated path the location is derived from the library's Maven name.
    std::string rel = lib.Downloads.Artifact.Path.empty() ? mavenRelPath(lib.Name, host) : lib.Downloads.Artifact.Path;
    // A file that is absent is left out without an error.
    if (present(rel, full)) (isNativeArtifact(rel, host) ? out.natives : out.ordinary).push_back(full);
  }
  return out;
}

std::vector<std::string> splitFields(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is emptied before the next field. Runs
      // of blanks give no empty fields: " a  b " yields "a" and "b".
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

namespace {

bool hasArg(const std::vector<std::string>& args, const std::string& a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}

}  // namespace

GameCommand assembleCommand(const VersionDetail& d, const CommandInputs& in, const HostProfile& host) {
  const LaunchValues& v = in.values;
  Features features = launchFeatures(v.width, v.height);
  auto table = placeholderTable(v, host);
  auto lookup = tableLookup(table);
  auto expand = [&](std::vector<std::string> list) {
    for (auto& a : list) a = replacePlaceholders(a, lookup);
    return list;
  };

  std::vector<std::string> versionJvm = expand(resolveArgs(d.Arguments.Jvm, features, host));
  GameCommand cmd;
  std::vector<std::string>& jvm = cmd.jvm;
  jvm.push_back(strf("-Xmx%lldm", static_cast<long long>(in.heapMB)));
  jvm.push_back(strf("-Xms%lldm", static_cast<long long>(std::min<int64_t>(in.heapMB / 2, 1024))));
  for (auto& f : collectorFlags(in.perfProfile)) jvm.push_back(f);
  for (const char* e : {"-Dfile.encoding=UTF-8", "-Dstdout.encoding=UTF-8", "-Dstderr.encoding=UTF-8"})
    jvm.push_back(e);
  bool ownLibraryPath = std::any_of(versionJvm.begin(), versionJvm.end(),
                                    [](const std::string& a) { return contains(a, "-Djava.library.path"); });
  if (!ownLibraryPath) jvm.push_back("-Djava.library.path=" + v.nativesDir);
  if (!hasArg(versionJvm, "-cp")) {
    jvm.push_back("-cp");
    jvm.push_back(join(v.classpath, host.classpathSep));
  }
  if (!in.logConfigPath.empty()) jvm.push_back("-Dlog4j.configurationFile=" + in.logConfigPath);
  for (auto& e : splitFields(in.extraJvm)) jvm.push_back(e);
  jvm.insert(jvm.end(), in.agentJvm.begin(), in.agentJvm.end());
  jvm.insert(jvm.end(), versionJvm.begin(), versionJvm.end());
  jvm = ensureUnlockExperimental(std::move(jvm));

  cmd.mainClass = d.MainClass;
  if (!d.Arguments.Game.empty())
    cmd.game = expand(resolveArgs(d.Arguments.Game, features, host));
  else if (!d.MinecraftArguments.empty())
    cmd.game = expand(splitFields(d.MinecraftArguments));

  std::vector<std::string>& game = cmd.game;
  if (v.width > 0 && v.height > 0 && !hasArg(game, "--width")) {
    for (auto a : {std::string("--width"), std::to_string(v.width), std::string("--height"), std::to_string(v.height)})
      game.push_back(a);
  }
  if (in.fullscreen && !hasArg(game, "--fullscreen")) game.push_back("--fullscreen");
  if (std::string server = trim(in.server); !server.empty() && !hasArg(game, "--server")) {
    game.push_back("--server");
    game.push_back(server);
  }
  return cmd;
}

std::vector<std::string> GameCommand::args() const {
  std::vector<std::string> all = jvm;
  // The main class must stand between the two lists: java reads options before it and hands
  // everything after it to the game.
  all.push_back(mainClass);
  all.insert(all.end(), game.begin(), game.end());
  return all;
}

std::string commandText(const std::vector<std::string>& args, const LaunchIdentity& id) {
  std::vector<std::string> shown = args;
  if (!id.token.empty() && id.token != "0")
    for (auto& a : shown) a = replaceAll(std::move(a), id.token, "${auth_access_token}");
  return join(shown, " ");
}
