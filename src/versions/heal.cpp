#include "versions/heal.h"

#include <set>

#include "app/app.h"
#include "archive/zipread.h"
#include "base/files.h"
#include "base/strings.h"
#include "net/http.h"
#include "net/sources.h"
#include "versions/descriptor.h"
#include "versions/install.h"
#include "versions/installed.h"

namespace {

// add only appends a row, so the caller has to raise the matching counter itself. damaged is used
// for mods alone; libraries and asset objects end as repaired or failed.
struct HealReport {
  int checked = 0, repaired = 0, failed = 0, damaged = 0;
  Json items = Json::array();
  void add(const std::string& file, const char* status, const std::string& detail) {
    items.push_back(Json{{"file", file}, {"status", status}, {"detail", detail}});
  }
};

// Where a damaged library can be fetched again: its own address, else its
// repository base plus the path.
std::string libraryURL(const Library& lib, const std::string& path) {
  if (!lib.Downloads.Artifact.URL.empty()) return lib.Downloads.Artifact.URL;
  if (lib.URL.empty()) return "";
  std::string base = lib.URL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // mavenRelPath joins with the host's separator, so g\a\1\a-1.jar must become g/a/1/a-1.jar
  // before it can be part of a URL.
  return base + "/" + replaceAll(path, "\\", "/");
}

void refetch(const std::string& url, const std::string& file, const Expect& expect, const std::string& label,
             HealReport& r) {
  auto got = httpDownloadTo(url, file, expect);
  if (got.ok()) {
    r.repaired++;
    r.add(label, "repaired", "已重新下载");
  } else {
    r.failed++;
    r.add(label, "failed", got.msg());
  }
}

// One download of the descriptor's at its library path: checked, and fetched
// again when missing or damaged.
void healDownload(App& app, const Download& a, const std::string& mirror, HealReport& r) {
  if (a.Path.empty() || a.URL.empty()) return;
  r.checked++;
  auto file = joinInside(librariesDir(app), a.Path);
  if (!file.ok()) {
    r.failed++;
    r.add(a.Path, "failed", file.msg());
    return;
  }
  if (!needDownload(*file, a.Sha1, a.Size)) return;
  refetch(rewriteLibURL(a.URL, mirror), *file, Expect{a.Sha1, a.Size}, a.Path, r);
}

void healLibrary(App& app, const Library& lib, const std::string& mirror, HealReport& r) {
  // The natives this system loads, as the launch check counts them.
  if (std::string cls = nativesClassifier(lib); !cls.empty()) {
    auto it = lib.Downloads.Classifiers.find(cls);
    if (it != lib.Downloads.Classifiers.end()) healDownload(app, it->second, mirror, r);
  }
  // Natives-only entries have no plain jar anywhere.
  if (nativesOnly(lib)) return;
  std::string path = lib.Downloads.Artifact.Path;
  if (path.empty()) path = mavenRelPath(lib.Name);
  if (path.empty()) return;
  r.checked++;
  auto file = joinInside(librariesDir(app), path);
  if (!file.ok()) {
    r.failed++;
    r.add(path, "failed", file.msg());
    return;
  }
  const Download& a = lib.Downloads.Artifact;
  if (!needDownload(*file, a.Sha1, a.Size)) return;
  std::string url = libraryURL(lib, path);
  if (url.empty()) {
    r.failed++;
    r.add(path, "failed", "无下载地址");
    return;
  }
  refetch(rewriteLibURL(url, mirror), *file, Expect{a.Sha1, a.Size}, path, r);
}

// The version's own game jar, when its descriptor says where it comes from:
// missing, cut short or with other bytes, it is fetched again.
void healClient(App& app, const VersionDetail& d, HealReport& r) {
  const Download& c = d.Downloads.Client;
  if (c.URL.empty() || !validVersionId(d.ID)) return;
  r.checked++;
  std::string file = joinPath(app.versionDir(d.ID), d.ID + ".jar");
  if (!needDownload(file, c.Sha1, c.Size)) return;
  refetch(c.URL, file, Expect{c.Sha1, c.Size}, "versions/" + d.ID + "/" + d.ID + ".jar", r);
}

// Objects of the version's asset index whose file is there but of another
// size than the index gives (a download cut short) are fetched again. Sizes
// only: hashing every object would take minutes.
void healAssets(App& app, const VersionDetail& d, const std::string& mirror, std::set<std::string>& seenIndexes,
                HealReport& r) {
  const std::string& id = d.AssetIndex.ID;
  // Several versions can share one index; the insert lets only the first of them walk its objects.
  if (id.empty() || !isPlainName(id) || !seenIndexes.insert(id).second) return;
  std::string dir = assetsDir(app);
  auto text = readFile(joinPath(dir, "indexes", id + ".json"));
  if (!text.ok()) return;
  auto index = parseAssetIndex(*text);
  if (!index.ok()) return;
  std::set<std::string> done;
  for (const auto& o : index->objects) {
    auto file = assetObjectPath(dir, o.hash);
    // An object that is absent is skipped here, not fetched. done handles names that share one
    // hash, which is a single file on disk.
    if (!file.ok() || !isRegularFile(*file) || !done.insert(o.hash).second) continue;
    if (assetPresent(*file, o.size)) continue;
    r.checked++;
    refetch(assetURL(o.hash, mirror), *file, Expect{o.hash, o.size},
            "assets/objects/" + o.hash.substr(0, 2) + "/" + o.hash, r);
  }
}

bool opensAsZip(const std::string& path) { return ZipReader::openFile(path).ok(); }

void checkMods(App& app, HealReport& r) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(joinPath(app.instanceDir(), "mods"), ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  // Directory iteration has no defined order; sorting keeps the report the same from run to run.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
  for (const auto& e : entries) {
    std::string name = e.path().filename().string();
    if (e.is_directory(ec) || endsWith(name, ".disabled") || !endsWith(toLowerAscii(name), ".jar")) continue;
    auto size = e.file_size(ec);
    if (!ec && size == 0) {
      r.damaged++;
      r.add(name, "damaged", "零字节文件");
    } else if (!opensAsZip(e.path().string())) {
      r.damaged++;
      r.add(name, "damaged", "无法打开，可能已损坏");
    }
  }
}

}  // namespace

Json healAll(App& app) {
  HealReport r;
  const std::string mirror = app.settings.get().Mirror;
  std::set<std::string> seenIndexes;
  for (const auto& row : installedVersions(app)) {
    std::string id = jStr(row, "id");
    if (id.empty()) continue;
    auto d = readVersionJSON(app, id);
    if (!d.ok()) continue;
    healClient(app, *d, r);
    for (const auto& lib : d->Libraries)
      if (rulesAllow(lib.Rules)) healLibrary(app, lib, mirror, r);
    healAssets(app, *d, mirror, seenIndexes, r);
  }
  checkMods(app, r);
  r.checked += r.damaged;
  return Json{{"checked", r.checked},
              {"repaired", r.repaired},
              {"failed", r.failed},
              {"damaged", r.damaged},
              {"items", r.items}};
}
