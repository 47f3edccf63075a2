/*
 * Turns descriptor files on disk into versions that a Game can serve. addFixtureVersions reads the
 * descriptors in sorted order, finds the asset index that each one names and passes both to
 * addRealVersion. That function edits its own copy of the document: library downloads, the logging
 * file and the asset index are swapped for generated content before the result is published with a
 * generated client jar. Missing or malformed JSON travels through as a value that is not an
 * object, which is why the callers test is_object instead of catching errors.
 */
#include "fakeworld/realistic_versions.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/strings.h"

namespace fakeworld {

namespace {

namespace fs = std::filesystem;

Json readJsonFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return Json();
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions turned off, malformed text gives a discarded value, so is_object fails for it
  // just as it does for the null of an unreadable file.
  return Json::parse(ss.str(), nullptr, false);
}

std::string jarFor(Game& game, const std::string& key, size_t bytes) {
  return Game::makeJar(
      {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"}, {"payload.bin", game.bytesFor(key, bytes)}});
}

// Replaces a download object's address, digest and size with served bytes.
void serveDownload(Game& game, Json& dl, const std::string& key, const RealisticOptions& o) {
  std::string path = dl.value("path", "");
  // An entry without a path has no place to be served from and keeps its original contents.
  if (path.empty()) return;
  Json served = game.addLibraryFile(path, jarFor(game, key, o.libraryBytes)).json();
  dl = served;
}

Json generatedIndexFrom(Game& game, const Json& doc, const std::string& id, const RealisticOptions& o) {
  Json objects = Json::object();
  if (doc.is_object() && doc.contains("objects"))
    for (auto& [name, v] : doc["objects"].items()) {
      (void)v;
      // The key holds both the index id and the asset name, so two indexes listing the same name
      // ask for bytes under different keys.
      objects[name] = game.addAsset(game.bytesFor("real-asset:" + id + ":" + name, o.assetBytes));
    }
  else
    for (int k = 0; k < 8; k++) {
      std::string name = strf("minecraft/sounds/generated%d.ogg", k);
      objects[name] = game.addAsset(game.bytesFor("real-asset:" + id + ":" + name, o.assetBytes));
    }
  Json index = Json::object();
  // The published legacy indexes carry their flags in the file itself.
  if (doc.is_object())
    for (const char* flag : {"virtual", "map_to_resources"})
      if (doc.contains(flag)) index[flag] = doc[flag];
  index["objects"] = objects;
  return index;
}

}  // namespace

Json addRealVersion(Game& game, Json d, const Json& indexDoc, const RealisticOptions& o) {
  std::string id = d.value("id", "");
  if (d.contains("libraries"))
    for (auto& lib : d["libraries"]) {
      if (!lib.contains("downloads")) continue;
      auto& dls = lib["downloads"];
      std::string name = lib.value("name", "");
      if (dls.contains("artifact")) serveDownload(game, dls["artifact"], name, o);
      if (dls.contains("classifiers"))
        for (auto& [cls, dl] : dls["classifiers"].items()) serveDownload(game, dl, name + ":" + cls, o);
    }
  if (d.contains("logging") && d["logging"].contains("client") && d["logging"]["client"].contains("file")) {
    Json& f = d["logging"]["client"]["file"];
    std::string fid = f.value("id", "client.xml");
    ServedFile served = game.addObject(fid, "<Configuration status=\"WARN\"></Configuration>\n");
    f = Json{{"id", fid}, {"sha1", served.sha1}, {"size", served.size}, {"url", served.url}};
  }
  if (d.contains("assetIndex")) {
    std::string indexId = d["assetIndex"].value("id", "");
    d["assetIndex"] = game.addAssetIndex(indexId, generatedIndexFrom(game, indexDoc, indexId, o));
  }
  std::string client = Game::makeJar({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
                                      {"payload.bin", game.bytesFor("real-client:" + id, o.clientBytes)}});
  // No server jar is generated, so its entry is dropped rather than left pointing at an address
  // outside this world.
  if (d.contains("downloads")) d["downloads"].erase("server");
  return game.addVersion(std::move(d), client);
}

std::vector<std::string> addFixtureVersions(Game& game, const std::string& fixturesDir, const RealisticOptions& o) {
  std::vector<std::string> ids;
  fs::path versions = fs::path(fixturesDir) / "mojang" / "versions";
  std::error_code ec;
  std::vector<fs::path> files;
  // The error_code overloads do not throw: a missing folder sets ec, the loop ends at once and the
  // result is empty.
  for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json") files.push_back(it->path());
  // Directory order is unspecified; sorting makes the publishing order and the returned ids
  // repeatable.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    Json d = readJsonFile(f);
    if (!d.is_object()) continue;
    std::string indexId = d.contains("assetIndex") ? d["assetIndex"].value("id", "") : "";
    Json index = readJsonFile(fs::path(fixturesDir) / "mojang" / "assets" / "indexes" / (indexId + ".json"));
    addRealVersion(game, d, index, o);
    ids.push_back(d.value("id", ""));
  }
  return ids;
}

std::string defaultFixturesDir(const std::string& sourceDir) {
  // For a sourceDir of /work/repo this looks at /work/shared/fixtures. The path must not end in a
  // slash, since parent_path would then strip only the slash.
  fs::path p = fs::path(sourceDir).parent_path() / "shared" / "fixtures";
  return fs::is_directory(p) ? p.string() : "";
}

}  // namespace fakeworld
