/*
 * Works out which Modrinth project and version each file of a content folder belongs to.
 * identifyFolder lists the folder, carries over what the stored index knows of unchanged files,
 * hashes the rest, asks Modrinth about unknown hashes and rewrites the index if anything changed.
 * rememberFiles and rememberTitles feed the same index with facts learnt elsewhere, so a file just
 * installed needs no hashing or lookup. These three load the whole index, edit one folder kind and
 * save it back.
 */
#include "mods/modindex.h"

#include <algorithm>
#include <atomic>
#include <set>

#include "app/app.h"
#include "app/log.h"
#include "base/clock.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/parallel.h"
#include "base/strings.h"
#include "mods/modrinth.h"
#include "mods/modrinthdoc.h"
#include "mods/resources.h"

namespace {

constexpr int64_t kAskAgainAfter = 86400;  // seconds before an unknown file is asked about again
constexpr size_t kMaxIndexBytes = size_t(64) << 20;
const std::string kDisabled = ".disabled";

// decodeModIndex reads back just these kinds, so the entries of a kind missing here would be lost
// at the next load and save.
const char* const kKinds[] = {"mods", "resourcepacks", "shaderpacks"};

Json entryJson(const LocalFile& f) {
  return Json{{"size", f.size},       {"mtime", f.mtime},     {"sha512", f.sha512},
              {"project", f.project}, {"version", f.version}, {"number", f.number},
              {"date", f.date},       {"title", f.title},     {"asked", f.askedAt}};
}

// The name is the entry's key in the stored file, and disabled follows from it, so entryJson
// stores neither.
LocalFile entryOf(const std::string& name, const Json& e) {
  LocalFile f;
  f.name = name;
  f.disabled = endsWith(name, kDisabled);
  f.size = jInt(e, "size");
  f.mtime = jInt(e, "mtime");
  f.sha512 = jStr(e, "sha512");
  f.project = jStr(e, "project");
  f.version = jStr(e, "version");
  f.number = jStr(e, "number");
  f.date = jStr(e, "date");
  f.title = jStr(e, "title");
  f.askedAt = jInt(e, "asked");
  return f;
}

// A missing, oversized or malformed index counts as empty: the files are then hashed and looked up
// anew.
ModIndex loadIndex(const std::string& path) {
  auto text = readFile(path, kMaxIndexBytes);
  if (!text.ok()) return {};
  auto j = parseJson(*text);
  return j.ok() ? decodeModIndex(*j) : ModIndex{};
}

void saveIndex(const std::string& path, const ModIndex& index) {
  if (Status st = writeFileAtomic(path, modIndexJson(index).dump()); !st.ok())
    logf("模组索引无法保存（不影响使用）：%s", st.msg().c_str());
}

// Whether the version lists a file with this SHA-512: a reply naming a
// version that does not hold our file is not believed.
bool holdsFile(const Json& version, const std::string& sha512) {
  // The reply's digest is lowercased but sha512 is compared as given, so it must already be
  // lowercase.
  auto files = version.find("files");
  if (files == version.end() || !files->is_array()) return false;
  for (const auto& f : *files) {
    if (!f.is_object()) continue;
    auto hashes = f.find("hashes");
    if (hashes != f.end() && hashes->is_object() && toLowerAscii(jStr(*hashes, "sha512")) == sha512) return true;
  }
  return false;
}

void takeVersion(LocalFile& f, const ModrinthVersion& v) {
  // A title belongs to the project: it survives a change of version and is dropped when the
  // project changes.
  if (f.project != v.project) f.title.clear();
  f.project = v.project;
  f.version = v.id;
  f.number = v.number;
  f.date = v.date;
  f.askedAt = 0;
}

// The folder's content files as they are on disk, by name.
std::vector<LocalFile> scanFolder(const std::string& dir) {
  std::vector<LocalFile> out;
  std::error_code ec;
  // With the error_code overloads a missing folder gives an empty list instead of an exception,
  // and an error midway ends the listing with what was gathered.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    if (!it->is_regular_file(fe)) continue;
    LocalFile f;
    f.name = it->path().filename().string();
    // A download under way, and the hidden files of file managers, are no content.
    if (startsWith(f.name, ".") || endsWith(f.name, ".part")) continue;
    f.disabled = endsWith(f.name, kDisabled);
    f.size = static_cast<int64_t>(it->file_size(fe));
    if (fe) continue;
    f.mtime = static_cast<int64_t>(it->last_write_time(fe).time_since_epoch().count());
    if (fe) continue;
    out.push_back(std::move(f));
  }
  std::sort(out.begin(), out.end(), [](const LocalFile& a, const LocalFile& b) { return a.name < b.name; });
  return out;
}

// Asks Modrinth about the files it has not been asked about lately; returns
// whether any answer (or the asking) changed them.
bool askModrinth(App& app, std::vector<LocalFile>& files) {
  const int64_t now = nowUnix();
  // A set, so that identical copies are asked about once. An askedAt of 0 always qualifies; a file
  // asked about 3600 seconds ago waits, one asked about 90000 seconds ago is sent again.
  std::set<std::string> ask;
  for (const auto& f : files)
    if (f.project.empty() && now - f.askedAt >= kAskAgainAfter) ask.insert(f.sha512);
  if (ask.empty()) return false;
  auto reply =
      modrinthPost(app, "/v2/version_files",
                   Json{{"hashes", std::vector<std::string>(ask.begin(), ask.end())}, {"algorithm", "sha512"}});
  if (!reply.ok() || !reply->is_object()) {
    logf("Modrinth 无法识别本地文件（稍后再试）：%s", reply.ok() ? "回复不是对象" : reply.msg().c_str());
    // askedAt stays untouched here, so a failed request is repeated at the next look instead of
    // after a day.
    return false;
  }
  // Matching by hash gives the answer to each copy of a file. A missing or disbelieved answer
  // stamps askedAt, which starts the day's wait.
  for (auto& f : files) {
    if (!ask.count(f.sha512)) continue;
    auto it = reply->find(f.sha512);
    std::optional<ModrinthVersion> v;
    if (it != reply->end() && holdsFile(*it, f.sha512)) v = decodeModrinthVersion(*it);
    if (v && !v->project.empty())
      takeVersion(f, *v);
    else
      f.askedAt = now;
  }
  return true;
}

}  // namespace

Json modIndexJson(const ModIndex& index) {
  Json j{{"format", 1}};
  for (const auto& [kind, files] : index) {
    Json entries = Json::object();
    for (const auto& [name, f] : files) entries[name] = entryJson(f);
    j[kind] = std::move(entries);
  }
  return j;
}

ModIndex decodeModIndex(const Json& j) {
  ModIndex index;
  if (!j.is_object()) return index;
  for (const char* kind : kKinds) {
    auto it = j.find(kind);
    if (it == j.end() || !it->is_object()) continue;
    for (const auto& [name, e] : it->items())
      if (e.is_object() && isPlainName(name)) index[kind][name] = entryOf(name, e);
  }
  return index;
}

std::string modIndexPath(App& app) { return joinPath(app.instanceDir(), ".tovra-mods.json"); }

Result<std::vector<LocalFile>> identifyFolder(App& app, const std::string& which) {
  const std::string kind = resourceKind(which);
  const std::string dir = resourceDir(app, kind);
  const std::string path = modIndexPath(app);
  std::vector<LocalFile> files = scanFolder(dir);
  ModIndex index = loadIndex(path);
  // A reference into index: edits to known are what saveIndex writes below.
  auto& known = index[kind];
  // Catches deletions, which leave nothing to hash: three entries against two files means that one
  // entry must go.
  bool changed = known.size() != files.size();
  std::vector<size_t> fresh;
  size_t renamed = 0;
  for (size_t i = 0; i < files.size(); i++) {
    LocalFile& f = files[i];
    // Switching a file off or on renames it and changes nothing else.
    auto c = known.find(f.name);
    // "a.jar.disabled" is looked up as "a.jar", and "a.jar" as "a.jar.disabled".
    if (c == known.end())
      c = known.find(f.disabled ? f.name.substr(0, f.name.size() - kDisabled.size()) : f.name + kDisabled);
    // Size and modification time stand in for the content. 128 is the length of a SHA-512 in hex;
    // an entry without a full hash is hashed again.
    if (c != known.end() && c->second.size == f.size && c->second.mtime == f.mtime && c->second.sha512.size() == 128) {
      // The cached entry replaces f whole, so the name and state found on disk are put back
      // afterwards.
      LocalFile disk = f;
      f = c->second;
      renamed += f.name != disk.name;
      f.name = disk.name;
      f.disabled = disk.disabled;
    } else {
      fresh.push_back(i);
    }
  }
  // Hashed side by side: reading and hashing one file keeps a core busy.
  std::atomic<bool> unreadable{false};
  // Each k writes to its own element and the vector is not resized meanwhile, so just the shared
  // flag has to be atomic.
  parallelFor(fresh.size(), hardwareThreads(), [&](size_t k) {
    auto h = fileSHA512(joinPath(dir, files[fresh[k]].name));
    if (h.ok())
      files[fresh[k]].sha512 = std::move(*h);
    else
      unreadable = true;
  });
  // A file gone or unreadable since the listing is left out.
  if (unreadable) std::erase_if(files, [](const LocalFile& f) { return f.sha512.empty(); });
  // The erase above may have shifted elements, so the indexes in fresh no longer hold; from here
  // it is tested for emptiness alone.
  changed = changed || !fresh.empty() || renamed > 0;
  // The call stands left of || so that it runs even when changed is already true.
  changed = askModrinth(app, files) || changed;
  if (changed) {
    // Refilling from scratch drops the entries of deleted files and the old names of renamed ones.
    known.clear();
    for (const auto& f : files) known[f.name] = f;
    saveIndex(path, index);
  }
  return files;
}

std::vector<std::string> projectsOf(const std::vector<LocalFile>& files) {
  // The set leaves each project once, in sorted order, however many files share it.
  std::set<std::string> out;
  for (const auto& f : files)
    if (!f.project.empty()) out.insert(f.project);
  return {out.begin(), out.end()};
}

void rememberFiles(App& app, const std::string& which, const std::vector<WrittenFile>& written) {
  if (written.empty()) return;
  const std::string path = modIndexPath(app);
  const std::string dir = resourceDir(app, which);
  ModIndex index = loadIndex(path);
  auto& known = index[resourceKind(which)];
  for (const auto& w : written) {
    if (!w.version || !w.version->file) continue;
    std::string file = joinPath(dir, w.name);
    std::error_code ec;
    LocalFile f;
    f.name = w.name;
    f.disabled = endsWith(w.name, kDisabled);
    f.size = static_cast<int64_t>(fs::file_size(file, ec));
    if (ec) continue;
    f.mtime = static_cast<int64_t>(fs::last_write_time(file, ec).time_since_epoch().count());
    if (ec) continue;
    // The published hash is recorded without reading the file, so callers must pass files already
    // verified against it, as fetchVersionFile does.
    f.sha512 = w.version->file->sha512;
    takeVersion(f, *w.version);
    known[w.name] = f;
  }
  saveIndex(path, index);
}

void rememberTitles(App& app, const std::string& which, const std::map<std::string, std::string>& titles) {
  const std::string path = modIndexPath(app);
  ModIndex index = loadIndex(path);
  bool changed = false;
  for (auto& [name, f] : index[resourceKind(which)])
    if (auto t = titles.find(f.project); t != titles.end() && f.title != t->second) {
      f.title = t->second;
      changed = true;
    }
  // Titles that are already known cause no write.
  if (changed) saveIndex(path, index);
}
