/*
 * Publishes mod loaders and mod files as canned HTTP content, with jars generated on the spot.
 * serveModServices starts the repository World first and then hangs the loader and file host
 * handlers on the main World. Loader lists are added afterwards: addLoaderLists builds a profile
 * per version, and addLoader points its libraries at the repository, serves a jar for each and
 * stores the list entry and the profile. Requests only look these up, under the same mutex that
 * guards the additions.
 */
#include "fakeworld/mods.h"

#include <random>

#include "base/strings.h"
#include "fakeworld/game.h"

namespace fakeworld {

namespace {

// group:artifact:version -> group/artifact/version/artifact-version.jar
std::string mavenPath(const std::string& name) {
  // Only dots in the group become slashes: "net.fabricmc:fabric-loader:0.16.10" gives
  // "net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar". Fewer than three parts give an
  // empty path, which addLoader takes as nothing to serve; parts after the third are ignored.
  auto parts = split(name, ':');
  if (parts.size() < 3) return "";
  std::string group = parts[0];
  for (auto& c : group)
    if (c == '.') c = '/';
  return group + "/" + parts[1] + "/" + parts[2] + "/" + parts[1] + "-" + parts[2] + ".jar";
}

// Any kind other than "quilt" gets the Fabric path.
std::string basePath(const std::string& kind) {
  return kind == "quilt" ? "/v3/versions/loader" : "/v2/versions/loader";
}

// Bytes that do not compress, so sizes on disk are what the caller asked.
std::string noise(const std::string& seed, size_t n) {
  // Seeded from the text alone, so the same name gives the same bytes each time within a run.
  std::mt19937_64 rng(std::hash<std::string>{}(seed));
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = rng();
    // Each draw fills eight bytes, lowest first. The check on n cuts the last draw short: for n =
    // 10 the second one gives two bytes.
    for (size_t k = 0; k < 8 && i + k < n; k++) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

}  // namespace

LoaderMeta::LoaderMeta(World& meta, World& repo) : meta_(meta), repo_(repo) {
  for (std::string kind : {"fabric", "quilt"}) {
    // The handler captures this, so the object must outlive its use by meta_. It copies kind
    // because the loop variable is gone when requests arrive.
    meta_.handlePrefix(basePath(kind) + "/", [this, kind](const Request& req, Response& res) {
      // Drops the base path and its slash: "/v2/versions/loader/1.20.1/0.16.10/profile/json"
      // leaves "1.20.1/0.16.10/profile/json", while a list request leaves just "1.20.1".
      std::string rest = req.path.substr(basePath(kind).size() + 1);
      std::lock_guard lk(mu_);
      if (auto it = lists_.find(kind + "/" + rest); it != lists_.end()) return res.setJson(it->second);
      const std::string suffix = "/profile/json";
      if (endsWith(rest, suffix)) {
        // Without the suffix the rest is "1.20.1/0.16.10", which after the kind is the key
        // addLoader stored the profile under.
        if (auto it = profiles_.find(kind + "/" + rest.substr(0, rest.size() - suffix.size())); it != profiles_.end())
          return res.setJson(it->second);
        return res.setText("no loader with this version", 400);
      }
      res.setJson(Json::array());  // the real services list nothing for unknown game versions
    });
  }
}

std::string LoaderMeta::repoBase() const { return repo_.baseURL() + "/maven/"; }

void LoaderMeta::addLoader(const std::string& kind, const std::string& mc, const std::string& version, bool stable,
                           Json profile) {
  if (profile.contains("libraries")) {
    for (auto& lib : profile["libraries"]) {
      // The "url" field marks a library as coming from the repository. Entries without one stay
      // unchanged and get no jar.
      if (!lib.contains("url")) continue;
      lib["url"] = repoBase();
      std::string rel = mavenPath(lib.value("name", ""));
      if (rel.empty()) continue;
      // The noise grows with the path length, so libraries differ in size: a path of 60 characters
      // gives 4096 + 2220 = 6316 bytes. A library shared by several loader versions is regenerated
      // with the same content.
      std::string bytes = Game::makeJar({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
                                         {"payload.bin", noise(rel, 4096 + rel.size() * 37)}});
      repo_.addFile("/maven/" + rel, bytes);
      // Held for the map only and released at the end of each pass; the mutex is not recursive and
      // is locked again after the loop.
      std::lock_guard lk(mu_);
      libs_[rel] = std::move(bytes);
    }
  }
  std::lock_guard lk(mu_);
  // Entries are appended, so callers must publish the newest version first. Publishing a version
  // twice lists it twice but keeps only the later profile.
  lists_[kind + "/" + mc].push_back(
      Json{{"loader",
            {{"separator", "."}, {"build", 1}, {"maven", "x:y:" + version}, {"version", version}, {"stable", stable}}},
           {"intermediary", {{"version", mc}, {"stable", true}}},
           {"launcherMeta", {{"version", 1}}},
           {"gameVersion", mc}});
  profiles_[kind + "/" + mc + "/" + version] = std::move(profile);
}

void LoaderMeta::replaceLibrary(const std::string& name, std::string bytes) {
  std::string rel = mavenPath(name);
  repo_.addFile("/maven/" + rel, bytes);
  std::lock_guard lk(mu_);
  libs_[rel] = std::move(bytes);
}

// The address is a placeholder that addLoader overwrites; it has to be present for the library to
// be served.
Json LoaderMeta::profileWith(const std::vector<std::string>& libraryNames) {
  Json libs = Json::array();
  for (const auto& n : libraryNames) libs.push_back(Json{{"name", n}, {"url", "https://repository.invalid/"}});
  return Json{{"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
              {"type", "release"},
              {"libraries", libs},
              {"arguments", {{"game", Json::array()}, {"jvm", Json::array()}}}};
}

// Returns a copy made under the lock, or an empty string for an unknown path.
std::string LoaderMeta::libraryBytes(const std::string& relPath) const {
  std::lock_guard lk(mu_);
  auto it = libs_.find(relPath);
  return it == libs_.end() ? "" : it->second;
}

ModHosts::ModHosts(World& w) : w_(w) {
  w_.handlePrefix("/api/v1/mods/", [this](const Request& req, Response& res) {
    // /api/v1/mods/<p>/files/<f>/download
    auto parts = split(req.path, '/');
    // The leading slash makes parts[0] empty, so a full path has eight parts, with the project in
    // parts[4] and the file in parts[6].
    if (parts.size() != 8 || parts[5] != "files" || parts[7] != "download") return res.setText("not found", 404);
    res.status = 302;
    // Projects 12 and file 34 lead to "/cf-files/12/34/12-34.jar", the path addCurseForgeFile
    // uses; the two must stay in step. Whether that file was added is not checked here.
    res.headers.emplace_back(
        "Location", w_.baseURL() + "/cf-files/" + parts[4] + "/" + parts[6] + "/" + parts[4] + "-" + parts[6] + ".jar");
  });
}

void ModHosts::addCurseForgeFile(long long project, long long file, std::string bytes) {
  std::string p = std::to_string(project), f = std::to_string(file);
  w_.addFile("/cf-files/" + p + "/" + f + "/" + p + "-" + f + ".jar", std::move(bytes));
}

std::string ModHosts::addModrinthFile(const std::string& name, std::string bytes) {
  w_.addFile("/data/" + name, std::move(bytes));
  return w_.baseURL() + "/data/" + name;
}

std::string modJar(const std::string& id, size_t bytes, const Json& depends) {
  std::vector<std::pair<std::string, std::string>> entries{{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"}};
  // Real jars hold many classes; the metadata comes after them.
  size_t classes = 24;
  // The division rounds down: 50000 bytes make 24 classes of 2083, or 49992 in all. The manifest,
  // metadata and ZIP headers come on top.
  for (size_t i = 0; i < classes; i++)
    entries.emplace_back("net/mod/" + id + "/C" + std::to_string(i) + ".class",
                         noise(id + std::to_string(i), bytes / classes));
  Json meta{{"schemaVersion", 1}, {"id", id}, {"version", "1.0.0"}, {"name", id}, {"depends", depends}};
  entries.emplace_back("fabric.mod.json", meta.dump(2));
  return Game::makeJar(entries);
}

void ModServices::addLoaderLists(const std::string& mc, const std::string& runnableJar) {
  // Profiles as the services hand them out: named after the loader, with the
  // loader and the game's intermediary mappings from the repository.
  auto publish = [&](const std::string& kind, const std::string& loaderLib, const std::string& version, bool stable) {
    Json profile = LoaderMeta::profileWith({loaderLib + ":" + version, "net.fabricmc:intermediary:" + mc});
    profile["id"] = kind + "-loader-" + version + "-" + mc;
    profile["inheritsFrom"] = mc;
    if (!runnableJar.empty()) {
      profile["mainClass"] = "TestLoaderMain";
      profile["arguments"]["jvm"] = Json::array({"-Dloader.flag=" + kind});
    }
    loaders->addLoader(kind, mc, version, stable, std::move(profile));
    // Must follow addLoader, which has just put a generated jar at the same path.
    if (!runnableJar.empty()) loaders->replaceLibrary(loaderLib + ":" + version, runnableJar);
  };
  // Newest first, as the services list them.
  for (int patch = 10; patch >= 0; patch--)
    publish("fabric", "net.fabricmc:fabric-loader", strf("0.16.%d", patch), true);
  // Twelve builds, which with the eleven before and the seventeen after make up the 40.
  for (int patch = 11; patch >= 0; patch--)
    publish("fabric", "net.fabricmc:fabric-loader", strf("0.15.%d", patch), true);
  for (int patch = 25; patch >= 9; patch--)
    publish("fabric", "net.fabricmc:fabric-loader", strf("0.14.%d", patch), true);
  for (std::string v :
       {"0.28.0-beta.2", "0.28.0-beta.1", "0.27.1", "0.27.0", "0.26.4-beta.5", "0.26.3", "0.26.2", "0.26.1"})
    publish("quilt", "org.quiltmc:quilt-loader", v, v.find("beta") == std::string::npos);
}

std::unique_ptr<ModServices> serveModServices(World& world) {
  auto s = std::make_unique<ModServices>();
  if (!s->repo.start()) return nullptr;
  s->loaders = std::make_unique<LoaderMeta>(world, s->repo);
  s->hosts = std::make_unique<ModHosts>(world);
  return s;
}

}  // namespace fakeworld
