/*
 * Decodes Modrinth's JSON into the launcher's own structs and writes those structs back out as
 * JSON for its own replies. Decoding is lenient with single entries and strict about what
 * identifies them: a version, project or hit without an id is dropped, while most other members
 * fall back to a default. File entries are held to more, as they need a web URL, a name and a full
 * SHA-512. The functions keep no state between calls.
 */
#include "mods/modrinthdoc.h"

#include <algorithm>

#include "base/strings.h"

namespace {

// The texts of a list member; other entries are skipped.
std::vector<std::string> texts(const Json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// Accepts lower-case digits only, so callers lower the text first.
bool isHex(const std::string& s, size_t n) {
  return s.size() == n &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Gives a reference to a shared null when the key is absent, so callers can test the type without
// a separate lookup. Otherwise the reference points into obj and lasts no longer than it.
const Json& member(const Json& obj, const char* key) {
  static const Json none;
  auto it = obj.find(key);
  return it == obj.end() ? none : *it;
}

std::optional<ModrinthFile> fileOf(const Json& f) {
  if (!f.is_object()) return std::nullopt;
  ModrinthFile out;
  out.url = jStr(f, "url");
  out.name = jStr(f, "filename");
  const Json& hashes = member(f, "hashes");
  if (hashes.is_object()) {
    out.sha1 = toLowerAscii(jStr(hashes, "sha1"));
    out.sha512 = toLowerAscii(jStr(hashes, "sha512"));
  }
  // A negative size is taken as 0.
  out.size = std::max<long long>(jInt(f, "size"), 0);
  if (!startsWith(out.url, "https://") && !startsWith(out.url, "http://")) return std::nullopt;
  // SHA-512 is 512 bits, four to a hex digit, hence 128 characters. A file without it is not
  // usable.
  if (out.name.empty() || !isHex(out.sha512, 128)) return std::nullopt;
  // SHA-1 (160 bits, 40 digits) is optional: a malformed one is blanked and the file kept.
  if (!isHex(out.sha1, 40)) out.sha1.clear();
  return out;
}

// The first usable file marked primary wins, else the last usable one. For A, B and a primary C
// that has no hash, C is skipped and the result is B.
std::optional<ModrinthFile> chosenFile(const Json& files) {
  if (!files.is_array()) return std::nullopt;
  std::optional<ModrinthFile> last;
  for (const auto& f : files) {
    auto got = fileOf(f);
    if (!got) continue;
    if (const Json& primary = member(f, "primary"); primary.is_boolean() && primary.get<bool>()) return got;
    last = std::move(got);
  }
  return last;
}

// "2023-12-20T22:19:35.442632Z" and "2023-12-20T22:19:35+00:00" alike.
std::string dateKey(const std::string& iso) { return iso.substr(0, 19); }

std::string link(const Json& p, const char* key) {
  std::string url = jStr(p, key);
  // Other schemes, such as "javascript:", become an empty link.
  return startsWith(url, "https://") || startsWith(url, "http://") ? url : "";
}

}  // namespace

// Only the id is a must. A version with no usable file is still returned with file unset, so
// callers have to check it before use.
std::optional<ModrinthVersion> decodeModrinthVersion(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  ModrinthVersion v;
  v.id = jStr(j, "id");
  if (v.id.empty()) return std::nullopt;
  v.project = jStr(j, "project_id");
  v.name = jStr(j, "name");
  v.number = jStr(j, "version_number");
  // A version that states no type is treated as a release, which lets it win in the planner's
  // pick.
  v.type = jStr(j, "version_type", "release");
  v.date = jStr(j, "date_published");
  v.mc = texts(j, "game_versions");
  v.loaders = texts(j, "loaders");
  v.file = chosenFile(member(j, "files"));
  const Json& deps = member(j, "dependencies");
  if (deps.is_array()) {
    for (const auto& d : deps) {
      if (!d.is_object()) continue;
      ModrinthDep dep{jStr(d, "project_id"), jStr(d, "version_id"), jStr(d, "dependency_type")};
      if (dep.project.empty() && dep.version.empty()) continue;  // an outside file only
      v.deps.push_back(std::move(dep));
    }
  }
  return v;
}

std::vector<ModrinthVersion> decodeModrinthVersions(const Json& j) {
  std::vector<ModrinthVersion> out;
  if (!j.is_array()) return out;
  for (const auto& e : j)
    if (auto v = decodeModrinthVersion(e)) out.push_back(std::move(*v));
  // Newest first. The sort is stable, so versions published within the same second keep the order
  // of the reply.
  std::stable_sort(out.begin(), out.end(), publishedAfter);
  return out;
}

Result<ModrinthSearch> decodeModrinthSearch(const Json& j) {
  // A reply without a hits list is an error, so that it is not mistaken for a search that found
  // nothing; a bad hit inside the list is just skipped.
  if (!j.is_object() || !member(j, "hits").is_array()) return err("Modrinth 的搜索结果无法识别");
  ModrinthSearch out;
  for (const auto& h : j["hits"]) {
    if (!h.is_object()) continue;
    ModrinthHit hit;
    hit.id = jStr(h, "project_id");
    if (hit.id.empty()) continue;
    hit.slug = jStr(h, "slug");
    hit.title = jStr(h, "title", hit.slug);
    hit.description = jStr(h, "description");
    hit.author = jStr(h, "author");
    hit.icon = link(h, "icon_url");
    hit.downloads = std::max<long long>(jInt(h, "downloads"), 0);
    hit.categories = texts(h, "display_categories");
    // The general categories stand in when no display ones are given.
    if (hit.categories.empty()) hit.categories = texts(h, "categories");
    out.hits.push_back(std::move(hit));
  }
  // Without a total in the reply, the number of hits kept is used.
  out.total = std::max<long long>(jInt(j, "total_hits", static_cast<long long>(out.hits.size())), 0);
  return out;
}

std::optional<ModrinthProject> decodeModrinthProject(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  ModrinthProject p;
  p.id = jStr(j, "id");
  if (p.id.empty()) return std::nullopt;
  p.slug = jStr(j, "slug");
  p.title = jStr(j, "title", p.slug);
  p.description = jStr(j, "description");
  p.type = jStr(j, "project_type", "mod");
  p.icon = link(j, "icon_url");
  for (const auto& [key, field] :
       {std::pair{"source", "source_url"}, {"issues", "issues_url"}, {"wiki", "wiki_url"}, {"discord", "discord_url"}})
    if (std::string url = link(j, field); !url.empty()) p.links[key] = url;
  return p;
}

bool publishedAfter(const ModrinthVersion& a, const ModrinthVersion& b) { return dateKey(a.date) > dateKey(b.date); }

// An empty mc or loader matches anything. Both tests must pass: a 1.20.1 Fabric version fits
// "1.20.1" with "fabric" or "quilt", but not "1.20.4".
bool versionFits(const ModrinthVersion& v, const std::string& mc, const std::string& loader) {
  auto has = [](const std::vector<std::string>& list, const std::string& x) {
    return std::find(list.begin(), list.end(), x) != list.end();
  };
  if (!mc.empty() && !has(v.mc, mc)) return false;
  if (loader.empty() || has(v.loaders, loader)) return true;
  // Quilt also takes Fabric versions; a version marked only for Quilt does not fit Fabric.
  return loader == "quilt" && has(v.loaders, "fabric");
}

Json modrinthVersionJson(const ModrinthVersion& v) {
  // Stays null when there is no usable file, so the reader can tell that nothing can be
  // downloaded. The file's URL is not passed on.
  Json file = nullptr;
  if (v.file)
    file = Json{{"name", v.file->name}, {"size", v.file->size}, {"sha1", v.file->sha1}, {"sha512", v.file->sha512}};
  Json deps = Json::array();
  for (const auto& d : v.deps) deps.push_back(Json{{"project", d.project}, {"version", d.version}, {"type", d.type}});
  return Json{{"id", v.id},           {"name", v.name}, {"number", v.number}, {"type", v.type}, {"mc", v.mc},
              {"loaders", v.loaders}, {"date", v.date}, {"file", file},       {"deps", deps}};
}

// The search reply cannot know what the instance holds, so the caller supplies installed.
Json modrinthHitJson(const ModrinthHit& h, bool installed) {
  return Json{{"id", h.id},
              {"slug", h.slug},
              {"title", h.title},
              {"description", h.description},
              {"author", h.author},
              {"downloads", h.downloads},
              {"icon", h.icon},
              {"categories", h.categories},
              {"installed", installed}};
}

Json modrinthProjectJson(const ModrinthProject& p) {
  return Json{{"id", p.id},     {"slug", p.slug},  {"title", p.title}, {"description", p.description},
              {"icon", p.icon}, {"links", p.links}};
}
