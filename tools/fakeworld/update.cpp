/*
 * Builds the update documents as JSON and puts them on the World under fixed paths. Publishing
 * goes from the inside out: entry files first, then the package listing them, then the manifest
 * carrying the package's size and digest. The mutex guards the version, note and package text kept
 * between calls; it is released before announce, which takes it again and would otherwise
 * deadlock.
 */
#include "fakeworld/update.h"

#include "fakeworld/adoptium.h"

namespace fakeworld {

UpdateServer::UpdateServer(World& w, std::string version) : w_(w) {
  setPointer(Json{{"ok", true}, {"manifest", w_.baseURL() + kManifestPath}}.dump());
  announce(version, "", false);
}

std::string UpdateServer::packagePath() const {
  std::lock_guard lk(mu_);
  return "/defupdate/" + version_ + ".defupdate";
}

std::string UpdateServer::package() const {
  std::lock_guard lk(mu_);
  return package_;
}

// With withPackage set, size and digest come from package_, so callers must store the new bytes
// there first.
void UpdateServer::announce(const std::string& version, const std::string& note, bool withPackage) {
  std::string pkg;
  {
    std::lock_guard lk(mu_);
    version_ = version;
    note_ = note;
    pkg = package_;
  }
  Json data{{"version", version},
            {"build", "fake"},
            {"notice", note.empty() ? "新版本 " + version : note},
            {"noticeAt", "2026-12-01 10:00"},
            {"downloads", {{"installer", {{"url", "full/tovra-setup.exe"}, {"size", 1}, {"sha256", ""}}}}}};
  if (withPackage)
    data["defupdate"] = {
        {"url", "defupdate/" + version + ".defupdate"}, {"size", pkg.size()}, {"sha256", sha256Hex(pkg)}};
  setManifest(Json{{"data", data}}.dump());
}

void UpdateServer::publish(const std::string& version, const std::vector<UpdateEntry>& entries,
                           const std::string& note) {
  Json files = Json::array();
  for (const auto& e : entries) {
    Json f{{"action", e.action}, {"path", e.path}};
    // A delete entry has only its action and path, plus os if set; its bytes are ignored.
    if (e.action != "delete") {
      // Relative to the package: for version 3.6.0 and path a/b.jar, files/3.6.0/a/b.jar resolves
      // to /defupdate/files/3.6.0/a/b.jar.
      std::string urlPath = "files/" + version + "/" + e.path;
      w_.addFile("/defupdate/" + urlPath, e.bytes);
      f["url"] = urlPath;
      f["size"] = e.bytes.size();
      f["sha256"] = sha256Hex(e.bytes);
    }
    if (!e.os.empty()) f["os"] = e.os;
    files.push_back(f);
  }
  std::string pkg = Json{{"magic", "TOVRA-DEFUPDATE"}, {"version", version}, {"note", note}, {"files", files}}.dump(2);
  {
    std::lock_guard lk(mu_);
    version_ = version;
    package_ = pkg;
  }
  w_.addFile("/defupdate/" + version + ".defupdate", pkg, "application/json");
  announce(version, note, true);
}

void UpdateServer::replacePackage(std::string bytes, bool reannounce) {
  std::string version, note;
  {
    std::lock_guard lk(mu_);
    version = version_;
    note = note_;
  }
  w_.addFile("/defupdate/" + version + ".defupdate", bytes, "application/json");
  // Returning here leaves package_ unchanged, so package() still gives the earlier bytes, matching
  // the manifest rather than what is served.
  if (!reannounce) return;
  {
    std::lock_guard lk(mu_);
    package_ = std::move(bytes);
  }
  announce(version, note, true);
}

void UpdateServer::setManifest(std::string body) { w_.addFile(kManifestPath, std::move(body), "application/json"); }
void UpdateServer::setPointer(std::string body) { w_.addFile(kPointerPath, std::move(body), "application/json"); }

}  // namespace fakeworld
