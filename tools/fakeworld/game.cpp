#include "fakeworld/game.h"

#include <zip.h>

#include "base/digest.h"
#include "base/strings.h"

namespace fakeworld {

namespace {

// Spreads each input bit over the whole word. hashName uses it as a final step, and bytesFor feeds
// the result back in to get the next eight bytes.
uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

uint64_t hashName(const std::string& s, uint64_t seed) {
  uint64_t h = 1469598103934665603ULL ^ seed;
  // The unsigned char matters: a signed byte above 0x7f would be sign-extended and flip the upper
  // bits of h. The seed is part of the starting value, so another seed changes the hash of a given
  // name.
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return mix(h);
}

// Maven coordinates "g:a:v[:classifier]" → relative path.
std::string mavenPath(const std::string& name) {
  // "org.lwjgl:lwjgl:3.3.1:natives-linux" becomes
  // "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar". A name with fewer than three parts
  // comes back unchanged.
  auto p = split(name, ':');
  if (p.size() < 3) return name;
  std::string file = p[1] + "-" + p[2] + (p.size() > 3 ? "-" + p[3] : "") + ".jar";
  return replaceAll(p[0], ".", "/") + "/" + p[1] + "/" + p[2] + "/" + file;
}

std::string isoTime(int daysAgo) {
  // Fixed calendar: newest 2024-03-01, one version every 40 days back.
  int y = 2024, m = 3, d = 1;
  // Steps back one day at a time. From 2024-03-01, day 1 is 02-28, day 28 is 02-01, day 29 is
  // 01-31 and day 40 is 2024-01-20. No clock is read, so the dates are the same in every run.
  for (int i = 0; i < daysAgo; i++) {
    if (--d == 0) {
      if (--m == 0) {
        m = 12;
        y--;
      }
      static const int dim[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      d = dim[m - 1];
    }
  }
  return strf("%04d-%02d-%02dT10:00:00+00:00", y, m, d);
}

Json rule(const char* action, const char* os = nullptr) {
  Json r{{"action", action}};
  // Without an os the rule applies to every system.
  if (os) r["os"] = Json{{"name", os}};
  return r;
}

const char* kLog4j =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Configuration status=\"WARN\">\n"
    "  <Appenders><Console name=\"SysOut\" target=\"SYSTEM_OUT\"><PatternLayout pattern=\"[%d{HH:mm:ss}] %msg%n\"/>"
    "</Console></Appenders>\n"
    "  <Loggers><Root level=\"info\"><AppenderRef ref=\"SysOut\"/></Root></Loggers>\n"
    "</Configuration>\n";

}  // namespace

Json ServedFile::json() const {
  Json j;
  // addLibraryFile sets a path, addObject does not, so the entry of a client jar has no "path"
  // key.
  if (!path.empty()) j["path"] = path;
  j["sha1"] = sha1;
  j["size"] = size;
  j["url"] = url;
  return j;
}

std::string Game::makeJar(const std::vector<std::pair<std::string, std::string>>& entries, ZipMethod method) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &ze);
  // Closing the archive gives up one reference to src. This extra one keeps the buffer alive so
  // that the finished bytes can be read back, and it is dropped at the end.
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &ze);
  for (const auto& [name, data] : entries) {
    // The data is not copied: libzip reads it in zip_close, so entries must stay alive until then.
    zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
    // With the overwrite flag a repeated name replaces the earlier entry instead of failing.
    zip_int64_t idx = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx),
                             method == ZipMethod::Deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    // A fixed time keeps the clock out of the jar. Its SHA-1 goes into URLs and descriptors, so
    // the bytes should not change from one run to the next.
    zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), 1700000000, 0);
  }
  zip_close(za);
  std::string out;
  if (zip_source_open(src) == 0) {
    // Seeking to the end and asking for the position gives the length for the string, then the
    // read starts again from 0.
    zip_source_seek(src, 0, SEEK_END);
    out.resize(static_cast<size_t>(zip_source_tell(src)));
    zip_source_seek(src, 0, SEEK_SET);
    zip_source_read(src, out.data(), out.size());
    zip_source_close(src);
  }
  zip_source_free(src);
  zip_error_fini(&ze);
  return out;
}

std::string Game::bytesFor(const std::string& name, size_t size) const {
  std::string out(size, '\0');
  uint64_t s = hashName(name, o_.seed);
  size_t i = 0;
  // Fills whole 8-byte words first. For size 20 that is two words, and the four low bytes of a
  // third word fill the rest.
  for (; i + 8 <= size; i += 8) {
    s = mix(s);
    std::memcpy(out.data() + i, &s, 8);
  }
  s = mix(s);
  for (; i < size; i++, s >>= 8) out[i] = static_cast<char>(s & 0xff);
  return out;
}

size_t Game::sizeFor(const std::string& name, size_t avg) const {
  // Returns 0 and 1 as they are, which also keeps the modulus below from being 0.
  if (avg < 2) return avg;
  // Gives avg/2 up to avg/2 + avg - 1, so 1000 yields 500 to 1499. The "#size" suffix separates
  // this hash from the one that seeds the content.
  return avg / 2 + hashName(name + "#size", o_.seed) % avg;
}

Game::Game(World& w, GameOptions o) : w_(w), o_(std::move(o)) {
  // The address is read once and then built into the generated URLs, so it has to be final before
  // a Game is constructed, unless both bases are given.
  libBase_ = o_.libraryBase.empty() ? w_.baseURL() : o_.libraryBase;
  dataBase_ = o_.dataBase.empty() ? w_.baseURL() : o_.dataBase;
  // The list is built anew for each request, so versions added later appear in it. Both manifest
  // paths give the same document.
  auto list = [this](const Request&, Response& res) { res.setJson(manifest()); };
  w_.handle("/mc/game/version_manifest_v2.json", list);
  w_.handle("/mc/game/version_manifest.json", list);
  generate();
}

void Game::serve(const std::string& path, std::string bytes) {
  // served_ and the World share this one buffer, so large files are not held twice.
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  {
    std::lock_guard lk(mu_);
    served_[path] = shared;
  }
  w_.addShared(path, shared);
}

std::string Game::fileBytes(const std::string& path) const {
  std::lock_guard lk(mu_);
  auto it = served_.find(path);
  return it == served_.end() ? "" : *it->second;
}

ServedFile Game::addObject(const std::string& name, std::string bytes) {
  ServedFile f;
  f.sha1 = sha1Hex(bytes);
  f.size = static_cast<int64_t>(bytes.size());
  std::string path = "/v1/objects/" + f.sha1 + "/" + name;
  // Different contents get different paths through the SHA-1, so many versions can each have their
  // own "client.jar".
  f.url = dataBase_ + path;
  serve(path, std::move(bytes));
  return f;
}

ServedFile Game::addLibraryFile(const std::string& relPath, std::string bytes) {
  ServedFile f;
  f.path = relPath;
  f.sha1 = sha1Hex(bytes);
  f.size = static_cast<int64_t>(bytes.size());
  f.url = libBase_ + "/" + relPath;
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  {
    std::lock_guard lk(mu_);
    served_["/" + relPath] = shared;
  }
  w_.addShared("/" + relPath, shared);
  // The same bytes are reachable with and without the "/maven" prefix. The returned URL uses the
  // plain path, and that is also the key fileBytes looks up.
  w_.addShared("/maven/" + relPath, shared);
  return f;
}

Json Game::addLibrary(const std::string& mavenName, std::string bytes) {
  std::string rel = mavenPath(mavenName);
  // The generated jar depends on the name and the seed alone, so versions that list the same
  // library add identical bytes under one path.
  if (bytes.empty())
    bytes = makeJar({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
                     {"payload.bin", bytesFor(mavenName, sizeFor(mavenName, o_.libraryBytes))}});
  return Json{{"downloads", {{"artifact", addLibraryFile(rel, std::move(bytes)).json()}}}, {"name", mavenName}};
}

Json Game::addAsset(std::string bytes) {
  std::string hash = sha1Hex(bytes);
  auto size = static_cast<int64_t>(bytes.size());
  // Assets are stored by hash: "ab12..." is served at "/ab/ab12..." and again under "/assets/".
  // Equal contents share one path.
  std::string rel = hash.substr(0, 2) + "/" + hash;
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  {
    std::lock_guard lk(mu_);
    served_["/" + rel] = shared;
  }
  w_.addShared("/" + rel, shared);
  w_.addShared("/assets/" + rel, shared);
  return Json{{"hash", hash}, {"size", size}};
}

Json Game::addAssetIndex(const std::string& id, const Json& index) {
  // Dumped once, so the hash and the size describe exactly the text that is served.
  std::string text = index.dump();
  int64_t total = 0;
  if (index.contains("objects"))
    for (const auto& [k, v] : index["objects"].items()) total += v.value("size", int64_t{0});
  std::string sha = sha1Hex(text);
  auto size = static_cast<int64_t>(text.size());
  std::string path = "/v1/packages/" + sha + "/" + id + ".json";
  serve(path, std::move(text));
  return Json{{"id", id}, {"sha1", sha}, {"size", size}, {"totalSize", total}, {"url", dataBase_ + path}};
}

Json Game::addVersion(Json d, const std::string& clientJar) {
  std::string id = d.value("id", "");
  // Has to happen before the dump, so that the descriptor's text and SHA-1 include the client
  // entry. An empty clientJar leaves the downloads as given.
  if (!clientJar.empty()) d["downloads"]["client"] = addObject("client.jar", clientJar).json();
  std::string text = d.dump(2);
  std::string sha = sha1Hex(text);
  std::string path = "/v1/packages/" + sha + "/" + id + ".json";
  serve(path, text);
  Json entry{{"id", id},
             {"type", d.value("type", "release")},
             {"url", dataBase_ + path},
             {"time", d.value("time", isoTime(0))},
             {"releaseTime", d.value("releaseTime", isoTime(0))},
             {"sha1", sha},
             {"complianceLevel", d.value("complianceLevel", 1)}};
  // Taken only now because addObject and serve above take the same lock themselves.
  std::lock_guard lk(mu_);
  // Adding an id again drops its old entry, and the new one goes to the front, so a republished
  // version counts as the newest.
  std::erase_if(entries_, [&](const Json& e) { return e["id"] == id; });
  entries_.insert(entries_.begin(), entry);
  descriptors_[id] = d;
  return entry;
}

std::vector<std::string> Game::versionIds() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> ids;
  for (const auto& e : entries_) ids.push_back(e["id"]);
  return ids;
}

Json Game::manifest() const {
  std::lock_guard lk(mu_);
  std::string release, snapshot;
  for (const auto& e : entries_) {
    // entries_ has the latest addition first, so the first match of each type is the newest.
    // Without any snapshot, the release is named for both.
    if (e["type"] == "release" && release.empty()) release = e["id"];
    if (e["type"] == "snapshot" && snapshot.empty()) snapshot = e["id"];
  }
  if (snapshot.empty()) snapshot = release;
  return Json{{"latest", {{"release", release}, {"snapshot", snapshot}}}, {"versions", entries_}};
}

Json Game::descriptor(const std::string& id) const {
  std::lock_guard lk(mu_);
  auto it = descriptors_.find(id);
  // An unknown id gives a null value.
  return it == descriptors_.end() ? Json() : it->second;
}

// ---- the generated versions ----

Json Game::assetIndexFor(const std::string& id, bool legacy) {
  // Versions that name the same index share it, so its assets are generated once.
  if (auto it = assetIndexes_.find(id); it != assetIndexes_.end()) return it->second;
  Json objects = Json::object();
  for (int k = 0; k < o_.assets; k++) {
    std::string name = k == 0   ? "icons/icon_16x16.png"
                       : k == 1 ? "minecraft/lang/zh_cn.json"
                                : strf("minecraft/sounds/ambient/fake%d.ogg", k);
    // The index id is part of the key, so equal asset names in the modern and the legacy index get
    // different contents.
    std::string key = "asset:" + id + ":" + name;
    objects[name] = addAsset(bytesFor(key, sizeFor(key, o_.assetBytes)));
  }
  Json index{{"objects", objects}};
  if (legacy) index["virtual"] = true;
  Json ref = addAssetIndex(id, index);
  assetIndexes_[id] = ref;
  return ref;
}

Json Game::nativesLegacy() {
  std::string name = "org.lwjgl.lwjgl:lwjgl-platform:2.9.4";
  std::string base = mavenPath(name);
  // Cuts ".jar" off so that the classifier can be added, giving
  // ".../lwjgl-platform-2.9.4-natives-linux.jar".
  base.resize(base.size() - 4);
  Json classifiers = Json::object();
  for (auto [cls, file] : {std::pair{"natives-linux", "liblwjgl64.so"},
                           {"natives-osx", "liblwjgl.dylib"},
                           {"natives-windows", "lwjgl64.dll"}}) {
    std::string jar =
        makeJar({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"}, {file, bytesFor(name + cls, 4096)}});
    classifiers[cls] = addLibraryFile(base + "-" + cls + ".jar", jar).json();
  }
  // The old form: one library without a main artifact, where "natives" maps the system to a
  // classifier jar. The rules allow every system and then take osx out again, so a reader has to
  // let the last matching rule decide.
  Json lib{{"downloads", {{"classifiers", classifiers}}},
           {"extract", {{"exclude", {"META-INF/"}}}},
           {"name", name},
           {"natives", {{"linux", "natives-linux"}, {"osx", "natives-osx"}, {"windows", "natives-windows"}}},
           {"rules", {rule("allow"), rule("disallow", "osx")}}};
  return lib;
}

Json Game::nativesModern() {
  Json libs = Json::array();
  libs.push_back(addLibrary("org.lwjgl:lwjgl:3.3.1"));
  // The newer form: every native jar is a library of its own, told apart by the fourth part of its
  // name and limited by an os rule. Both windows jars have the same rule, so the rule alone does
  // not choose the architecture; the arm64 one keeps its file in an "arm64/" folder.
  for (auto [cls, os, file] : {std::tuple{"natives-linux", "linux", "liblwjgl.so"},
                               {"natives-macos", "osx", "liblwjgl.dylib"},
                               {"natives-windows", "windows", "lwjgl.dll"},
                               {"natives-windows-arm64", "windows", "lwjgl.dll"}}) {
    std::string name = std::string("org.lwjgl:lwjgl:3.3.1:") + cls;
    std::string jar =
        makeJar({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
                 {std::string(cls).find("arm64") != std::string::npos ? "arm64/" + std::string(file) : file,
                  bytesFor(name, 4096)}});
    Json lib = addLibrary(name, jar);
    lib["rules"] = Json::array({rule("allow", os)});
    libs.push_back(lib);
  }
  return libs;
}

Json Game::generatedVersion(const std::string& id, const std::string& type, int age, bool modern) {
  Json libs = Json::array();
  for (int k = 0; k < o_.libraries; k++) libs.push_back(addLibrary(strf("com.fakeworld:lib%d:1.0", k)));
  Json osxOnly = addLibrary("com.fakeworld:osx-bridge:1.0");
  // Gives a launcher on another system a library that it has to leave out.
  osxOnly["rules"] = Json::array({rule("allow", "osx")});
  libs.push_back(osxOnly);
  if (modern)
    for (auto& l : nativesModern()) libs.push_back(l);
  else
    libs.push_back(nativesLegacy());

  std::string clientJar =
      makeJar({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: net.minecraft.client.main.Main\r\n\r\n"},
               {"version.json", Json{{"id", id}, {"name", id}}.dump()},
               {"payload.bin", bytesFor("client:" + id, sizeFor("client:" + id, o_.clientBytes))}});
  ServedFile client = addObject("client.jar", clientJar);
  ServedFile logCfg = addObject("client-1.12.xml", kLog4j);
  logCfg.path.clear();
  Json logFile = logCfg.json();
  // The logging entry names its file by "id" instead of "path", so it is put together by hand.
  logFile = Json{{"id", "client-1.12.xml"}, {"sha1", logCfg.sha1}, {"size", logCfg.size}, {"url", logCfg.url}};

  // Modern versions share index "5", the others share "legacy", which is also marked as virtual.
  std::string indexId = modern ? "5" : "legacy";
  Json d;
  if (modern) {
    // Plain strings apply without condition; objects apply when their rules match, and their value
    // is either one text or a list. The ${...} names are served as they stand for the launcher to
    // fill in.
    d["arguments"] = {
        {"game",
         {"--username",
          "${auth_player_name}",
          "--version",
          "${version_name}",
          "--gameDir",
          "${game_directory}",
          "--assetsDir",
          "${assets_root}",
          "--assetIndex",
          "${assets_index_name}",
          "--uuid",
          "${auth_uuid}",
          "--accessToken",
          "${auth_access_token}",
          "--clientId",
          "${clientid}",
          "--xuid",
          "${auth_xuid}",
          "--userType",
          "${user_type}",
          "--versionType",
          "${version_type}",
          {{"rules", {{{"action", "allow"}, {"features", {{"is_demo_user", true}}}}}}, {"value", "--demo"}},
          {{"rules", {{{"action", "allow"}, {"features", {{"has_custom_resolution", true}}}}}},
           {"value", {"--width", "${resolution_width}", "--height", "${resolution_height}"}}}}},
        {"jvm",
         {{{"rules", {rule("allow", "osx")}}, {"value", {"-XstartOnFirstThread"}}},
          {{"rules", {rule("allow", "windows")}},
           {"value", "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"}},
          {{"rules", {{{"action", "allow"}, {"os", {{"arch", "x86"}}}}}}, {"value", "-Xss1M"}},
          "-Djava.library.path=${natives_directory}",
          "-Djna.tmpdir=${natives_directory}",
          "-Dorg.lwjgl.system.SharedLibraryExtractPath=${natives_directory}",
          "-Dio.netty.native.workdir=${natives_directory}",
          "-Dminecraft.launcher.brand=${launcher_name}",
          "-Dminecraft.launcher.version=${launcher_version}",
          "-cp",
          "${classpath}"}}};
  }
  d["assetIndex"] = assetIndexFor(indexId, !modern);
  d["assets"] = indexId;
  d["complianceLevel"] = modern ? 1 : 0;
  d["downloads"] = {{"client", client.json()}};
  d["id"] = id;
  d["javaVersion"] = modern ? Json{{"component", "java-runtime-gamma"}, {"majorVersion", 17}}
                            : Json{{"component", "jre-legacy"}, {"majorVersion", 8}};
  d["libraries"] = libs;
  d["logging"] = {
      {"client", {{"argument", "-Dlog4j.configurationFile=${path}"}, {"file", logFile}, {"type", "log4j2-xml"}}}};
  d["mainClass"] = "net.minecraft.client.main.Main";
  // Older versions have one string of game arguments in place of the lists and carry no JVM
  // arguments.
  if (!modern)
    d["minecraftArguments"] =
        "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} --assetsDir "
        "${assets_root} --assetIndex ${assets_index_name} --uuid ${auth_uuid} --accessToken ${auth_access_token} "
        "--userType ${user_type} --versionType ${version_type}";
  d["minimumLauncherVersion"] = modern ? 21 : 18;
  // Versions lie 40 days apart: age 0 is 2024-03-01 and age 1 is 2024-01-20.
  d["releaseTime"] = isoTime(age * 40);
  d["time"] = isoTime(age * 40);
  d["type"] = type;
  return d;
}

void Game::generate() {
  static const char* kReleases[] = {"1.20.1", "1.19.4", "1.16.5", "1.12.2", "1.8.9", "1.7.10"};
  struct Gen {
    std::string id, type;
    bool modern;
  };
  std::vector<Gen> gens;  // newest first
  // Counts the week down from 40, so the newest is "23w40a" and the next "23w39a".
  for (int i = 0; i < o_.snapshots; i++) gens.push_back({strf("23w%02da", 40 - i), "snapshot", true});
  for (int i = 0; i < o_.releases; i++) {
    // The first six names come from the table; after that the index is used, so the seventh
    // release is "1.6.6".
    std::string id = i < 6 ? kReleases[i] : strf("1.6.%d", i);
    // The three newest releases (1.20.1, 1.19.4, 1.16.5) take the modern form, the rest the legacy
    // one.
    bool modern = i < 3;
    gens.push_back({id, "release", modern});
  }
  // Published oldest first: each addVersion goes on top of the list.
  for (int i = static_cast<int>(gens.size()) - 1; i >= 0; i--)
    addVersion(generatedVersion(gens[i].id, gens[i].type, i, gens[i].modern));
}

}  // namespace fakeworld
