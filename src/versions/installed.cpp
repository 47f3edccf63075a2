// Descriptors on disk and from the network, the installed list and the
// completeness check.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "app/app.h"
#include "base/files.h"
#include "base/strings.h"
#include "net/http.h"
#include "versions/descriptor.h"
#include "versions/installed.h"
#include "versions/manifest.h"

// The checks below and whoever writes the files must agree on this folder: library paths in the
// descriptors are relative to it.
std::string librariesDir(App& app) { return joinPath(app.gameDir(), "libraries"); }
std::string assetsDir(App& app) { return joinPath(app.gameDir(), "assets"); }

bool validVersionId(const std::string& id) { return isPlainName(id); }

// Reads the descriptor in the folder named id and leaves inheritance alone; callers that need the
// parent's values merge them afterwards. A refused id and an unreadable file give the same
// message, while a file that is read but does not decode returns the parser's own error.
Result<VersionDetail> readVersionJSON(App& app, const std::string& id) {
  // An id from a request names one folder under versions, nothing else.
  if (!validVersionId(id)) return err(strf("版本 %s 未安装", id.c_str()));
  auto text = readFile(app.versionJSONPath(id));
  if (!text.ok()) return err(strf("版本 %s 未安装", id.c_str()));
  auto d = parseVersionDetail(*text);
  if (!d.ok()) return d;
  // A descriptor may lack an id, and the folder name then stands in. BaseDir follows the folder in
  // either case, even when the descriptor states a different id.
  if (d->ID.empty()) d->ID = id;
  d->BaseDir = app.versionDir(id);
  // The address is set only by the functions that fetch a descriptor, so a stored value must not
  // pass for the source of this one.
  d->VersionURL.clear();
  return d;
}

namespace {

Result<VersionDetail> fetchDetail(const std::string& url) {
  Json j;
  Status st = httpGetJSON(url, j);
  if (!st.ok()) return st.error();
  return decodeVersionDetail(j);
}

// Names use "/" between the folder and the path as stored.
void addMissing(std::vector<std::string>& out, std::string name) {
  // A linear search rather than a set, because the result keeps the order in which files were
  // found. Two library entries with the same path yield one name.
  if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
}

// A file that is there with the size its descriptor gives (size 0: any).
// A download cut short or a truncated copy is not ready; a stat only, no hash.
bool presentWithSize(const std::string& path, int64_t size) {
  if (!isRegularFile(path)) return false;
  if (size <= 0) return true;
  // The error_code form does not throw if the file disappears between the two checks; the file
  // then counts as missing.
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return !ec && static_cast<int64_t>(n) == size;
}

// A relative path that joinInside refuses counts as missing, so it is reported instead of being
// looked up outside dir.
bool presentInside(const std::string& dir, const std::string& rel, int64_t size = 0) {
  auto p = joinInside(dir, rel);
  return p.ok() && presentWithSize(*p, size);
}

// Shared by both completeness checks. A library can add two names, since its natives jar and its
// plain jar are tested separately; libraries whose rules exclude this host add none.
void missingLibsAndIndex(const VersionDetail& d, const std::string& libDir, const std::string& assetDir,
                         const HostProfile& host, std::vector<std::string>& out) {
  for (const auto& lib : d.Libraries) {
    if (!rulesAllow(lib.Rules, host)) continue;
    std::string cls = nativesClassifier(lib, host);
    if (!cls.empty()) {
      auto it = lib.Downloads.Classifiers.find(cls);
      // A classifier without an entry or without a path is passed over, as there is no file name
      // to report.
      if (it != lib.Downloads.Classifiers.end() && !it->second.Path.empty() &&
          !presentInside(libDir, it->second.Path, it->second.Size))
        addMissing(out, "libraries/" + it->second.Path);
    }
    // No server has a plain jar for a natives-only library.
    if (nativesOnly(lib)) continue;
    std::string path = lib.Downloads.Artifact.Path;
    int64_t size = lib.Downloads.Artifact.Size;
    // Without a stored path the place is worked out from the library's name, and the size is set
    // to 0 so that presence alone decides.
    if (path.empty()) {
      path = mavenRelPath(lib.Name, host);
      size = 0;
    }
    if (!path.empty() && !presentInside(libDir, path, size)) addMissing(out, "libraries/" + path);
  }
  // The index is tested for presence only. The objects it lists are not looked at here.
  if (!d.AssetIndex.ID.empty() && !presentInside(joinPath(assetDir, "indexes"), d.AssetIndex.ID + ".json"))
    addMissing(out, "assets/indexes/" + d.AssetIndex.ID + ".json");
}

}  // namespace

// Tries the disk first, so an installed parent needs no network. One that is there but does not
// decode falls through to the list. The parent's own InheritsFrom is not followed here.
Result<VersionDetail> loadParentDetail(App& app, const std::string& parentId) {
  if (validVersionId(parentId) && isRegularFile(app.versionJSONPath(parentId))) {
    auto installed = readVersionJSON(app, parentId);
    if (installed.ok()) return installed;
  }
  auto m = loadManifest(app, false);
  if (!m.ok()) return m.error();
  const VersionEntry* e = findVersion(*m, parentId);
  if (!e) return err(strf("找不到父版本 %s", parentId.c_str()));
  auto p = fetchDetail(e->URL);
  if (!p.ok()) return p;
  if (p->ID.empty()) p->ID = parentId;
  p->VersionURL = e->URL;
  // The id may come from the fetched text, so it becomes part of a path only when it is a plain
  // folder name; otherwise BaseDir stays as decoded.
  if (validVersionId(p->ID)) p->BaseDir = app.versionDir(p->ID);
  return p;
}

Result<VersionDetail> fetchVersionJSON(App& app, const VersionEntry& entry) {
  auto d = fetchDetail(entry.URL);
  if (!d.ok()) return err("获取版本信息失败：" + d.msg());
  if (d->ID.empty()) d->ID = entry.ID;
  d->VersionURL = entry.URL;
  if (validVersionId(d->ID)) d->BaseDir = app.versionDir(d->ID);
  // The list's release time replaces the one in the descriptor.
  d->ReleaseTime = entry.ReleaseTime;
  if (!d->InheritsFrom.empty()) {
    auto parent = loadParentDetail(app, d->InheritsFrom);
    // Without its parent the description would be incomplete, so the whole fetch fails.
    // resolveInstalledVersion instead records the missing parent and goes on.
    if (!parent.ok()) return parent.error();
    mergeDetail(*d, *parent);
  }
  return d;
}

Result<ResolvedVersion> resolveInstalledVersion(App& app, const std::string& id) {
  auto own = readVersionJSON(app, id);
  if (!own.ok()) return own.error();
  ResolvedVersion rv;
  rv.Detail = std::move(*own);
  rv.ClientJar = joinPath(app.versionDir(id), id + ".jar");
  // A copy, because mergeDetail below is handed rv.Detail to change while the parent's id is still
  // needed for the jar.
  const std::string parentId = rv.Detail.InheritsFrom;
  if (parentId.empty()) return rv;
  auto parent = readVersionJSON(app, parentId);
  if (!parent.ok())
    rv.MissingParent = parentId;
  else
    mergeDetail(rv.Detail, *parent);
  // The version's own jar wins. With id "a", parent "b" and no a/a.jar, the result is b/b.jar,
  // chosen without testing that it exists; resolvedMissingFiles does that.
  if (!isRegularFile(rv.ClientJar) && validVersionId(parentId))
    rv.ClientJar = joinPath(app.versionDir(parentId), parentId + ".jar");
  return rv;
}

std::vector<std::string> checkVersionMissing(const VersionDetail& d, const std::string& libDir,
                                             const std::string& versionDir, const std::string& assetDir,
                                             const HostProfile& host) {
  std::vector<std::string> out;
  // The client jar is reported by its bare name, such as "a.jar" for ID "a", unlike libraries and
  // indexes, which carry their folder.
  if (!presentInside(versionDir, d.ID + ".jar", d.Downloads.Client.Size)) addMissing(out, d.ID + ".jar");
  missingLibsAndIndex(d, libDir, assetDir, host, out);
  return out;
}

std::vector<std::string> versionMissingFiles(App& app, const VersionDetail& d) {
  return checkVersionMissing(d, librariesDir(app), app.versionDir(d.ID), assetsDir(app));
}

std::vector<std::string> resolvedMissingFiles(App& app, const ResolvedVersion& rv) {
  std::vector<std::string> out;
  // The parent's descriptor comes first in the result. While it is absent the detail is unmerged,
  // so files that only the parent names cannot appear in the list.
  if (!rv.MissingParent.empty()) addMissing(out, "versions/" + rv.MissingParent + "/" + rv.MissingParent + ".json");
  if (!presentWithSize(rv.ClientJar, rv.Detail.Downloads.Client.Size))
    addMissing(out, fs::path(rv.ClientJar).filename().string());
  missingLibsAndIndex(rv.Detail, librariesDir(app), assetsDir(app), hostProfile(), out);
  return out;
}

namespace {

// The state poll lists installed versions every second or so: a descriptor
// is decoded again only when its file changed.
struct InstalledRowCache {
  // What was decoded from one file, along with the time and size it had then. Both must still
  // match for the entry to be used.
  struct Entry {
    fs::file_time_type mtime;
    uintmax_t size = 0;
    Json fields;  // "type", "javaMajor", "javaComponent", "mc", "loader" when it decodes
  };
  std::mutex mu;
  std::unordered_map<std::string, Entry> byPath;
};

// The lock is held for the lookup and the store but not while reading and decoding, so a slow file
// does not block other callers. Two callers may decode the same file at once, and the later store
// wins. A file that does not decode is stored with empty fields, so it is not read again until it
// changes.
Json descriptorFields(InstalledRowCache& cache, const std::string& path, fs::file_time_type mtime, uintmax_t size) {
  {
    std::lock_guard lk(cache.mu);
    auto it = cache.byPath.find(path);
    if (it != cache.byPath.end() && it->second.mtime == mtime && it->second.size == size) return it->second.fields;
  }
  Json fields = Json::object();
  if (auto text = readFile(path); text.ok()) {
    if (auto d = parseVersionDetail(*text); d.ok()) {
      fields["type"] = d->Type;
      fields["javaMajor"] = d->JavaVersion.MajorVersion;
      fields["javaComponent"] = d->JavaVersion.Component;
      GameOf game = gameOf(*d);
      fields["mc"] = game.mc;
      fields["loader"] = game.loader;
    }
  }
  std::lock_guard lk(cache.mu);
  cache.byPath[path] = InstalledRowCache::Entry{mtime, size, fields};
  return fields;
}

}  // namespace

Json installedVersions(App& app) {
  Json rows = Json::array();
  const std::string root = joinPath(app.instanceDir(), "versions");
  std::error_code ec;
  std::vector<std::string> names;
  // With the error_code forms a missing versions folder gives an empty list instead of an
  // exception.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  // Directory iteration has no defined order, so sorting keeps the rows steady between polls.
  std::sort(names.begin(), names.end());
  auto& cache = app.part<InstalledRowCache>();
  for (const auto& name : names) {
    std::string dir = joinPath(root, name);
    std::string json = joinPath(dir, name + ".json");
    // A folder counts as a version only when it holds a descriptor of its own name: "a" needs
    // a/a.json.
    if (!isDir(dir) || !isRegularFile(json)) continue;
    uintmax_t size = fs::file_size(json, ec);
    if (ec) continue;
    auto mtime = fs::last_write_time(json, ec);
    Json row{{"id", name}, {"installed", true}, {"sizeJson", size}};
    Json fields = descriptorFields(cache, json, mtime, size);
    // A descriptor that does not decode still gets a row, just without these fields.
    for (auto& [k, v] : fields.items()) row[k] = v;
    std::string jar = joinPath(dir, name + ".jar");
    // The key is left out when the folder has no jar, as with a version that uses its parent's.
    if (isRegularFile(jar)) row["sizeJar"] = fs::file_size(jar, ec);
    rows.push_back(std::move(row));
  }
  return rows;
}
