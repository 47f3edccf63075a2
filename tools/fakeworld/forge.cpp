/*
 * Builds small installer jars in four layouts (no profile, legacy, spec without processors, spec
 * with processors) and publishes them with their libraries on a World. The builder is pure
 * assembly: it returns the jar bytes plus the files that a repository must serve beside it.
 * Publishing puts both under the served paths and then adds the build to in-memory lists, which
 * the HTTP handlers read under a shared mutex. Library URLs are written into the jar while it is
 * built, so the base address has to be final before building starts.
 */
#include "fakeworld/forge.h"

#include <algorithm>

#include "base/digest.h"
#include "base/strings.h"
#include "fakeworld/game.h"

namespace fakeworld {

namespace {

constexpr const char* kPatchKey = "tovra-patch";
constexpr const char* kManifest = "Manifest-Version: 1.0\r\n\r\n";

// group:artifact:version[:classifier] -> its path under a repository root.
std::string coordPath(const std::string& coord) {
  // The coordinate needs at least three fields, since the first three are read unchecked.
  // "net.minecraftforge:forge:1.20.4-9.0.4:client" becomes
  // "net/minecraftforge/forge/1.20.4-9.0.4/forge-1.20.4-9.0.4-client.jar"; dots turn into slashes
  // in the group only.
  auto parts = split(coord, ':');
  std::string group = replaceAll(parts[0], ".", "/");
  std::string file = parts[1] + "-" + parts[2] + (parts.size() > 3 ? "-" + parts[3] : "") + ".jar";
  return group + "/" + parts[1] + "/" + parts[2] + "/" + file;
}

// XOR is its own inverse, so applying the same key again restores the input. The key must not be
// empty, because its length is the divisor of the index.
std::string xorWith(const std::string& data, const std::string& key) {
  std::string out = data;
  for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
  return out;
}

// A library entry; url empty: the installer carries the file, or a processor makes it.
Json library(const std::string& coord, const std::string& bytes, const std::string& url) {
  // Digest and size come from bytes, so these must be exactly what ends up at the path, whether
  // downloaded, unpacked or produced by a processor.
  return Json{{"name", coord},
              {"downloads",
               {{"artifact",
                 {{"path", coordPath(coord)},
                  {"url", url},
                  {"sha1", sha1Hex(bytes)},
                  {"size", static_cast<int64_t>(bytes.size())}}}}}};
}

// Builds for 1.20.1 live under the artifact name "forge" even in the NeoForge group; other game
// versions use "neoforge".
std::string neoArtifactName(const std::string& mc) { return mc == "1.20.1" ? "forge" : "neoforge"; }

// Forge artifacts carry the game version in front, as in "1.20.4-9.0.4". NeoForge ones are the
// bare version, as in "20.4.77", except on 1.20.1, which gives "1.20.1-47.1.77".
std::string artifactOf(const ForgeInstallerOptions& o) {
  if (o.kind == "neoforge") return o.mc == "1.20.1" ? o.mc + "-" + o.version : o.version;
  return o.mc + "-" + o.version;
}

// Where an artifact's files live under a repository root.
std::string groupPath(const ForgeInstallerOptions& o) {
  return o.kind == "neoforge" ? "net/neoforged/" + neoArtifactName(o.mc) : "net/minecraftforge/forge";
}

// The jar's base name without a suffix: "neoforge-20.4.77" or "forge-1.20.1-47.1.77".
std::string fileName(const ForgeInstallerOptions& o) {
  return (o.kind == "neoforge" ? neoArtifactName(o.mc) : "forge") + "-" + artifactOf(o);
}

// The official path prefix of a kind's repository ("/releases" for NeoForge).
std::string officialPrefix(const std::string& kind) { return kind == "neoforge" ? "/releases" : ""; }

}  // namespace

// Fills in what the generations share, then lets the switch set the version id, the profile and
// the extra jar entries. repo is the base address without a trailing slash. The result is not
// served until ForgeRepo::publish gets it.
ForgeInstaller buildForgeInstaller(const TestGameJars& jars, const ForgeInstallerOptions& o, const std::string& repo) {
  ForgeInstaller inst;
  inst.artifact = artifactOf(o);
  const std::string a = inst.artifact;
  const bool neo = o.kind == "neoforge";
  // The loader's own library, fetched from the repository.
  const std::string libCoord = "net.tovra.test:forgelib:" + o.version;
  const std::string libBytes =
      Game::makeJar({{"META-INF/MANIFEST.MF", kManifest}, {"forgelib.txt", o.kind + " " + o.version}});
  // Keyed by repository-relative path, so publish can place the same file under more than one
  // root.
  inst.repoFiles[coordPath(libCoord)] = libBytes;
  const std::string repoBase = repo + officialPrefix(o.kind);
  auto onRepo = [&](const std::string& coord) { return repoBase + "/" + coordPath(coord); };
  // The ${...} parts stay literal here; they are placeholders for whoever launches the version to
  // fill in.
  Json launchArgs{{"game", {"--launchTarget", neo ? "neoforgeclient" : "forgeclient", "--fml.forgeVersion", o.version}},
                  {"jvm",
                   {"-Dforge.kind=" + o.kind, "-Dforge.version=" + o.version, "-DlibraryDirectory=${library_directory}",
                    "-DignoreList=${version_name}.jar"}}};
  if (!o.gameClass.empty()) launchArgs["jvm"].push_back("-Dforge.game=" + o.gameClass);
  const std::string legacyArgs =
      "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} --assetIndex "
      "${assets_index_name} --accessToken ${auth_access_token} --tweakClass net.tovra.test.Tweaker";

  // The version.json of the spec generations: the loader's jar (from the
  // installer or a processor) and its library from the repository.
  auto versionDoc = [&](const char* argsKey, const Json& args, const Json& loaderJar) {
    // inst is captured by reference and its versionId is read at call time, so a case has to set
    // versionId before calling this.
    return Json{{"id", inst.versionId},
                {"inheritsFrom", o.mc},
                {"type", "release"},
                {"mainClass", "ForgeBootstrap"},
                {"logging", Json::object()},
                {argsKey, args},
                {"libraries", {loaderJar, library(libCoord, libBytes, onRepo(libCoord))}}};
  };
  Json profile, version;
  std::vector<std::pair<std::string, std::string>> entries{{"META-INF/MANIFEST.MF", kManifest}};
  switch (o.generation) {
    case ForgeGeneration::NoProfile:
      // Returns early, so this jar gets neither install_profile.json nor version.json, and the
      // edit hook is not called.
      inst.versionId = a;
      inst.bytes = Game::makeJar({{"META-INF/MANIFEST.MF", kManifest}, {"ForgeBootstrap.class", "not here"}});
      return inst;
    case ForgeGeneration::Legacy: {
      const std::string forgeCoord = "net.minecraftforge:forge:" + a;
      // The profile's filePath and the zip entry must both use this name, since it is the link
      // from the profile to the loader's jar.
      const std::string universal = "forge-" + a + "-universal.jar";
      const std::string legacyCoord = "net.tovra.test:legacylib:" + o.version;
      // The version below lists forty zeros and then this jar's SHA-1, so checking only the first
      // digest would reject the served file. The serveronly library is not put in repoFiles at
      // all: a client has to skip it because of its clientreq flag.
      const std::string legacyBytes = Game::makeJar({{"META-INF/MANIFEST.MF", kManifest}, {"legacy.txt", a}});
      inst.repoFiles[coordPath(legacyCoord)] = legacyBytes;
      inst.versionId = o.mc + "-Forge" + o.version;
      version = Json{{"id", inst.versionId},
                     {"time", "2015-12-10T00:05:37-0500"},
                     {"releaseTime", "1960-01-01T00:00:00-0700"},
                     {"type", "release"},
                     {"minecraftArguments", legacyArgs},
                     {"mainClass", "ForgeBootstrap"},
                     {"inheritsFrom", o.mc},
                     {"jar", o.mc},
                     {"libraries",
                      {{{"name", forgeCoord}, {"url", repoBase + "/"}},
                       // Two digests, the file's and its packed form's, as the old profiles list them.
                       {{"name", legacyCoord},
                        {"url", repoBase + "/"},
                        {"checksums", {std::string(40, '0'), sha1Hex(legacyBytes)}},
                        {"serverreq", true},
                        {"clientreq", true}},
                       {{"name", "net.tovra.test:serveronly:1.0"}, {"url", repoBase + "/"}, {"clientreq", false}}}}};
      profile = Json{{"install",
                      {{"profileName", "Forge"},
                       {"target", inst.versionId},
                       {"path", forgeCoord},
                       {"version", "Forge " + o.version},
                       {"filePath", universal},
                       {"minecraft", o.mc}}}};
      // The edit must come before the next line, which copies version into the profile; later
      // changes to version would not reach the installer.
      if (o.edit) o.edit(profile, version);
      profile["versionInfo"] = version;
      entries.emplace_back(universal, jars.bootstrap);
      break;
    }
    case ForgeGeneration::Spec: {
      const std::string forgeCoord = "net.minecraftforge:forge:" + a;
      inst.versionId = o.mc + "-forge-" + o.version;
      version = versionDoc("minecraftArguments", legacyArgs, library(forgeCoord, jars.bootstrap, ""));
      profile = Json{{"spec", 0},
                     {"profile", "forge"},
                     {"version", inst.versionId},
                     {"json", "/version.json"},
                     {"path", forgeCoord},
                     {"minecraft", o.mc},
                     {"data", Json::object()},
                     {"processors", Json::array()},
                     {"libraries", Json::array()}};
      // The library entry has an empty url, so the loader's jar travels inside the installer,
      // under maven/ plus its repository path.
      entries.emplace_back("maven/" + coordPath(forgeCoord), jars.bootstrap);
      break;
    }
    case ForgeGeneration::Processors: {
      // This jar is neither in the installer nor in repoFiles. The patch step has to create it,
      // and the version's library entry already states the digest and size it must have.
      const std::string patched =
          neo ? "net.neoforged:minecraft-client-patched:" + o.version : "net.minecraftforge:forge:" + a + ":client";
      // The two tools come from different places: the patcher is downloaded from the repository,
      // while its classpath library has an empty url and is unpacked from the installer.
      const std::string patcher = "net.tovra.test:patcher:1.0", patchLib = "net.tovra.test:patchlib:1.0";
      inst.repoFiles[coordPath(patcher)] = jars.processor;
      inst.patchedSha1 = sha1Hex(jars.bootstrap);
      inst.versionId = neo ? "neoforge-" + o.version : o.mc + "-forge-" + o.version;
      version = versionDoc("arguments", launchArgs, library(patched, jars.bootstrap, ""));
      // In data, square brackets mark a Maven coordinate, single quotes a literal, and a leading
      // slash a file inside the installer. The server-only processor names a key that data does
      // not define and a jar that libraries does not list, so preparing it for a client fails even
      // before it runs.
      profile = Json{
          {"spec", 1},
          {"profile", neo ? "NeoForge" : "forge"},
          {"version", inst.versionId},
          {"json", "/version.json"},
          {"path", nullptr},
          {"minecraft", o.mc},
          {"data",
           {{"PATCHED", {{"client", "[" + patched + "]"}, {"server", "[" + patched + ":server]"}}},
            {"PATCHED_SHA", {{"client", "'" + inst.patchedSha1 + "'"}, {"server", "'0'"}}},
            {"BINPATCH", {{"client", "/data/client.lzma"}, {"server", "/data/server.lzma"}}},
            {"PATCH_KEY", {{"client", std::string("'") + kPatchKey + "'"}, {"server", "'server'"}}}}},
          {"processors",
           {// Server only: never run for a client, whatever it names.
            {{"sides", {"server"}},
             {"jar", "net.tovra.test:servertool:1.0"},
             {"classpath", Json::array()},
             {"args", {"--task", "EXTRACT_FILES", "--to", "{ROOT}/run.sh", "{SERVER_ONLY_KEY}"}}},
            {{"jar", patcher},
             {"classpath", {patchLib}},
             {"args",
              {"--input", "{BINPATCH}", "--output", "{PATCHED}", "--key", "{PATCH_KEY}", "--side", "{SIDE}", "--game",
               "{MINECRAFT_JAR}", "--mode", "'" + o.processorMode + "'"}},
             {"outputs", {{"{PATCHED}", "{PATCHED_SHA}"}}}}}},
          {"libraries", {library(patcher, jars.processor, onRepo(patcher)), library(patchLib, jars.patchLib, "")}}};
      // The client patch is the bootstrap jar XORed with the key. Undoing that with PATCH_KEY
      // gives back the bytes whose SHA-1 is PATCHED_SHA.
      entries.emplace_back("data/client.lzma", xorWith(jars.bootstrap, kPatchKey));
      entries.emplace_back("data/server.lzma", "server patch");
      entries.emplace_back("maven/" + coordPath(patchLib), jars.patchLib);
      break;
    }
  }
  // Legacy already keeps its version inside the profile. For the others the edit runs before
  // either document is written out, so changes to both reach the jar.
  if (o.generation != ForgeGeneration::Legacy) {
    if (o.edit) o.edit(profile, version);
    entries.emplace_back("version.json", version.dump(2));
  }
  entries.emplace_back("install_profile.json", profile.dump(2));
  inst.bytes = Game::makeJar(entries, Game::ZipMethod::Deflate);
  return inst;
}

// The handlers keep a pointer to this object, so it must outlive the World's use of them.
ForgeRepo::ForgeRepo(World& w) : w_(w) { serveLists(); }

// Each reply is built from the current tables at request time, so builds published later show up
// without registering again. The lock keeps a reply from reading a table while publish changes it.
void ForgeRepo::serveLists() {
  w_.handle("/net/minecraftforge/forge/maven-metadata.json", [this](const Request&, Response& res) {
    std::lock_guard lk(mu_);
    res.setJson(forgeMeta_);
  });
  w_.handle("/net/minecraftforge/forge/promotions_slim.json", [this](const Request&, Response& res) {
    std::lock_guard lk(mu_);
    res.setJson(Json{{"homepage", "https://files.minecraftforge.invalid/"}, {"promos", promos_}});
  });
  for (std::string name : {"neoforge", "forge"})
    w_.handle("/api/maven/versions/releases/net/neoforged/" + name, [this, name](const Request&, Response& res) {
      std::lock_guard lk(mu_);
      res.setJson(Json{{"isSnapshot", false}, {"versions", neoLists_[name]}});
    });
}

// Serves the installer and its libraries under the official root and under /maven, then lists the
// build. The recommended flag has no effect for NeoForge, which returns before the promotions. A
// non-empty sha1Override replaces the digest in the .sha1 file, but only if publishSha1 is set.
void ForgeRepo::publish(const ForgeInstallerOptions& o, const ForgeInstaller& inst, bool recommended, bool publishSha1,
                        const std::string& sha1Override) {
  const std::string prefix = officialPrefix(o.kind);
  std::string rel = groupPath(o) + "/" + inst.artifact + "/" + fileName(o) + "-installer.jar";
  for (const std::string& root : {prefix, std::string("/maven")}) {
    w_.addFile(root + "/" + rel, inst.bytes, "application/java-archive");
    if (publishSha1)
      w_.addFile(root + "/" + rel + ".sha1", sha1Override.empty() ? sha1Hex(inst.bytes) : sha1Override, "text/plain");
    for (const auto& [path, bytes] : inst.repoFiles) w_.addFile(root + "/" + path, bytes, "application/java-archive");
  }
  // The files are added first, so a client that finds the build in a list can already download it.
  std::lock_guard lk(mu_);
  if (o.kind == "neoforge") {
    neoLists_[neoArtifactName(o.mc)].push_back(inst.artifact);
    return;
  }
  forgeMeta_[o.mc].push_back(inst.artifact);
  // Each publish overwrites "latest", so the order of calls decides it. Promotions hold the bare
  // version, such as "9.0.4", while the metadata list holds "1.20.4-9.0.4".
  promos_[o.mc + "-latest"] = o.version;
  if (recommended) promos_[o.mc + "-recommended"] = o.version;
}

// The World must already be listening, because its port becomes part of the library URLs inside
// the installer.
void ForgeRepo::publishPlayable(const TestGameJars& jars, const std::string& mc, const std::string& gameClass) {
  ForgeInstallerOptions o{"forge", mc, "9.0.4", ForgeGeneration::Processors};
  o.gameClass = gameClass;
  publish(o, buildForgeInstaller(jars, o, w_.baseURL()), true);
}

// Drops the leading "1." and uses 0 for a missing patch number: with n = 77, "1.20.4" gives
// "20.4.77" and "1.21" gives "21.0.77". Ids of another shape, such as "24w14a" or "1.21-pre1",
// give an empty string.
std::string ForgeRepo::neoForgeBuild(const std::string& mc, int n) {
  if (mc == "1.20.1") return strf("47.1.%d", n);
  auto parts = split(mc, '.');
  auto number = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (parts.size() < 2 || parts.size() > 3 || parts[0] != "1" || !std::all_of(parts.begin(), parts.end(), number))
    return "";
  return strf("%s.%s.%d", parts[1].c_str(), parts.size() == 3 ? parts[2].c_str() : "0", n);
}

// One Forge build per generation, then two NeoForge builds. As with publishPlayable, the World has
// to be listening first.
void ForgeRepo::publishAll(const TestGameJars& jars, const std::string& mc) {
  const std::string repo = w_.baseURL();
  struct {
    const char* version;
    ForgeGeneration generation;
    bool recommended;
  } forge[] = {{"9.0.1", ForgeGeneration::NoProfile, false},
               {"9.0.2", ForgeGeneration::Legacy, false},
               {"9.0.3", ForgeGeneration::Spec, true},
               {"9.0.4", ForgeGeneration::Processors, false}};
  // Published in ascending order, so 9.0.4 ends up as latest while 9.0.3 is the recommended one.
  for (const auto& f : forge) {
    ForgeInstallerOptions o{"forge", mc, f.version, f.generation};
    publish(o, buildForgeInstaller(jars, o, repo), f.recommended);
  }
  for (int n : {77, 78}) {
    std::string v = neoForgeBuild(mc, n);
    // An empty result depends on mc alone, so the second number would fail as well; such versions
    // get Forge builds only.
    if (v.empty()) break;
    // For "1.20.4" this lists "20.4.77" and then "20.4.78-beta", so the newest build is a beta.
    if (n == 78) v += "-beta";
    ForgeInstallerOptions o{"neoforge", mc, v, ForgeGeneration::Processors};
    publish(o, buildForgeInstaller(jars, o, repo));
  }
}

}  // namespace fakeworld
