/*
 * Turns loader meta documents into version entries and library download jobs without touching the
 * network. decodeLoaderList rejects a wrong outer shape but tolerates missing fields, while
 * loaderLibraryJobs drops a library it cannot place or fetch and carries on.
 */
#include "mods/loadermeta.h"

#include <algorithm>

#include "base/files.h"
#include "base/strings.h"
#include "versions/descriptor.h"

namespace {

std::string jsonString(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

Result<std::vector<LoaderMetaEntry>> decodeLoaderList(const Json& j) {
  if (!j.is_array()) return err("加载器列表格式错误");
  std::vector<LoaderMetaEntry> out;
  for (const auto& e : j) {
    if (!e.is_object()) return err("加载器列表格式错误");
    LoaderMetaEntry m;
    m.GameVersion = jsonString(e, "gameVersion");
    // Without a loader object the entry is still kept, with an empty version and Stable false.
    if (auto l = e.find("loader"); l != e.end() && l->is_object()) {
      m.Loader.Version = jsonString(*l, "version");
      auto s = l->find("stable");
      m.Loader.Stable = s != l->end() && s->is_boolean() && s->get<bool>();
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<LoaderLibJob> loaderLibraryJobs(const VersionDetail& d, const std::string& librariesDir) {
  std::vector<LoaderLibJob> jobs;
  for (const auto& lib : d.Libraries) {
    if (!lib.Rules.empty() && !rulesAllow(lib.Rules)) continue;
    // The artifact's explicit path wins; the Maven name only fills in when there is none.
    std::string rel = lib.Downloads.Artifact.Path.empty() ? mavenRelPath(lib.Name) : lib.Downloads.Artifact.Path;
    if (rel.empty()) continue;
    // The path comes from a downloaded profile: it must stay in the library folder.
    auto dest = joinInside(librariesDir, rel);
    if (!dest.ok()) continue;
    std::string url = lib.Downloads.Artifact.URL;
    // An artifact without its own URL is looked up under the library's repository: base "repo//"
    // and path "a\b.jar" give "repo/a/b.jar".
    if (url.empty() && !lib.URL.empty()) {
      std::string base = lib.URL;
      while (endsWith(base, "/")) base.pop_back();
      std::string path = rel;
      std::replace(path.begin(), path.end(), '\\', '/');
      url = base + "/" + path;
    }
    if (url.empty()) continue;
    jobs.push_back({url, *dest, toLowerAscii(lib.Downloads.Artifact.Sha1)});
  }
  return jobs;
}
