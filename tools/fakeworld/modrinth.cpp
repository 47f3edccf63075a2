/*
 * Answers API requests under "/v2/" from projects and versions held in memory, while icons and
 * jars are handed to the World as plain files under "/data/". Content goes in through addProject
 * and addVersion, projects first, because a version adds its id, game versions and loaders to a
 * project already stored. addVersion replaces each file's address, hashes and size with those of
 * the bytes it serves, so a download can be checked against them, and indexes the hashes for
 * lookup. A request passes the rate limit in refuse before serve picks a route. One mutex guards
 * the maps and the limit's counters; project, projectVersions and refuse expect the caller to hold
 * it.
 */
#include "fakeworld/modrinth.h"

#include <algorithm>
#include <set>
#include <span>

#include "base/clock.h"
#include "base/digest.h"
#include "base/embedded.h"
#include "base/strings.h"
#include "fakeworld/game.h"

// Generated at build time from tests/data/modrinth/*.json.
std::span<const EmbeddedFile> embeddedModrinthReplies();

namespace fakeworld {

namespace {

// One budget of 300 requests per 60 seconds, shared by whoever asks: refuse looks at nothing in
// the request. Downloads under "/data/" do not pass through it and cost nothing.
constexpr int kLimit = 300;
constexpr long long kWindowMs = 60000;

// A 1x1 PNG.
const std::string kIcon(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00"
    "\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\x60\xf8\x5f\x0f\x00\x02\x87\x01\x80"
    "\xeb\x47\xba\x92\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

// Parses the embedded reply anew on each call. An unknown name gives null, over which a range loop
// simply does nothing.
Json fixture(const std::string& name) {
  for (const auto& f : embeddedModrinthReplies())
    if (f.name == name) return Json::parse(f.data);
  return Json();
}

void notFound(Response& res) {
  res.setJson(Json{{"error", "not_found"}, {"description", "the requested route does not exist"}}, 404);
}
void invalid(Response& res, const std::string& what) {
  res.setJson(Json{{"error", "invalid_input"}, {"description", what}}, 400);
}

// Entries that are not strings never match, and a value that is not a list, such as the null of an
// absent field, contains nothing.
bool inList(const Json& list, const std::string& x) {
  if (!list.is_array()) return false;
  return std::any_of(list.begin(), list.end(),
                     [&](const Json& e) { return e.is_string() && e.get<std::string>() == x; });
}
// Whether the lists share an entry; a filter that is not a list filters nothing.
bool overlaps(const Json& have, const Json& filter) {
  // Only a value that is not a list lets everything through. An empty list is still a filter, and
  // nothing overlaps with it.
  if (!filter.is_array()) return true;
  return std::any_of(filter.begin(), filter.end(), [&](const Json& e) { return e.is_string() && inList(have, e); });
}
void addTo(Json& list, const Json& items) {
  // An absent or null list becomes an empty array first, so callers can merge into a field the
  // object may not have yet. The order of existing entries is kept, and new ones follow without
  // duplicates.
  if (!list.is_array()) list = Json::array();
  for (const auto& i : items)
    if (!inList(list, i.get<std::string>())) list.push_back(i);
}

// A mod archive per version: its classes seeded by the version, its metadata
// naming the project and the version's number.
std::string versionJar(const std::string& slug, const std::string& number, const std::string& seed, size_t bytes) {
  std::vector<std::pair<std::string, std::string>> entries{{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"}};
  // A SHA-512 in hex is 128 characters, so each round hashes the previous digest and appends
  // another 128. For 4096 bytes that is the first digest plus 31 rounds. The same seed gives the
  // same payload on every run, and with it stable hashes.
  std::string payload = sha512Hex(seed);
  while (payload.size() < bytes) payload += sha512Hex(payload.substr(payload.size() - 128));
  payload.resize(bytes);
  entries.emplace_back("net/mod/Payload.class", payload);
  std::string id;
  // Anything but a-z and 0-9 becomes an underscore, so "fabric-api" turns into the id
  // "fabric_api", while the name keeps the slug as it is.
  for (char c : slug) id += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_';
  entries.emplace_back("fabric.mod.json",
                       Json{{"schemaVersion", 1}, {"id", id}, {"version", number}, {"name", slug}}.dump(2));
  return Game::makeJar(entries);
}

// A query value that is a JSON list ('["a","b"]'); null when absent or not one.
Json queryList(const Request& req, const std::string& name) {
  std::string v = req.param(name);
  if (v.empty()) return nullptr;
  // Parsing without exceptions gives a discarded value on malformed text. That is not an array, so
  // it ends as null like an absent parameter.
  Json j = Json::parse(v, nullptr, false);
  return j.is_array() ? j : Json();
}

// What a facet's field of a project holds, as a list.
Json facetField(const Json& p, const std::string& type) {
  if (type == "categories") {
    // Search treats loaders as categories, so "categories:fabric" has to find a project that names
    // fabric only in its loaders.
    Json all = Json::array();
    for (const char* k : {"categories", "additional_categories", "loaders"})
      if (p.contains(k) && p[k].is_array()) addTo(all, p[k]);
    return all;
  }
  // The facet means game versions. A project's own "versions" field holds version ids and is not
  // what is compared here.
  if (type == "versions") return p.value("game_versions", Json::array());
  if (type == "project_type") return Json::array({p.value("project_type", "")});
  if (type == "project_id") return Json::array({p.value("id", "")});
  if (type == "client_side" || type == "server_side" || type == "title") return Json::array({p.value(type, "")});
  return Json::array();
}

// "type:value", "type=value" or "type!=value".
bool facetHolds(const Json& p, const std::string& facet) {
  // For "project_type!=mod" the first match is the '!' at 12, "!=" makes it a negation, and the
  // value starts at 14. For "categories:fabric" the ':' is at 10 and the value starts at 11. Text
  // without an operator holds for no project.
  size_t at = facet.find_first_of(":=!");
  if (at == std::string::npos) return false;
  bool negate = facet.compare(at, 2, "!=") == 0;
  std::string value = facet.substr(at + (negate ? 2 : 1));
  bool has = inList(facetField(p, facet.substr(0, at)), value);
  // An unknown facet type yields an empty list, so its plain form matches no project and its
  // negated form matches every one.
  return negate ? !has : has;
}

// Builds a search hit from a project. Names shift between the two shapes: a hit's "versions" are
// the project's game versions, "follows" is "followers", and loaders are folded into the
// categories. projectOfHit maps them back.
Json hitOf(const Json& p, const std::string& author) {
  Json cats = p.value("categories", Json::array());
  addTo(cats, p.value("loaders", Json::array()));
  // These are version ids. The latest is taken from the end of the list, where addVersion appends,
  // without comparing dates.
  Json versions = p.value("versions", Json::array());
  return Json{{"project_id", p["id"]},
              {"project_type", p.value("project_type", "mod")},
              {"slug", p.value("slug", "")},
              {"author", author},
              {"title", p.value("title", "")},
              {"description", p.value("description", "")},
              {"categories", cats},
              {"display_categories", cats},
              {"versions", p.value("game_versions", Json::array())},
              {"downloads", p.value("downloads", 0)},
              {"follows", p.value("followers", 0)},
              {"icon_url", p.value("icon_url", Json())},
              {"date_created", p.value("published", "")},
              {"date_modified", p.value("updated", "")},
              {"latest_version", versions.empty() ? Json("") : versions.back()},
              {"license", p.contains("license") && p["license"].is_object() ? p["license"].value("id", "") : ""},
              {"client_side", p.value("client_side", "optional")},
              {"server_side", p.value("server_side", "optional")},
              {"gallery", Json::array()},
              {"color", p.value("color", Json())}};
}

// A search hit as a project object (Modrinth's hits and projects share these facts).
Json projectOfHit(const Json& h) {
  // A hit has no loaders field of its own, so the loaders are picked out of its categories by
  // name. The categories themselves are left whole.
  Json loaders = Json::array();
  for (const auto& c : h["categories"])
    if (inList(Json::array({"fabric", "forge", "neoforge", "quilt", "bukkit", "paper", "spigot", "folia", "sponge"}),
               c.get<std::string>()))
      loaders.push_back(c);
  // A hit carries no list of version ids, so the project starts with an empty one that addVersion
  // fills.
  return Json{{"id", h["project_id"]},
              {"slug", h["slug"]},
              {"project_type", h["project_type"]},
              {"title", h["title"]},
              {"description", h["description"]},
              {"categories", h["categories"]},
              {"loaders", loaders},
              {"game_versions", h["versions"]},
              {"downloads", h["downloads"]},
              {"followers", h["follows"]},
              {"icon_url", h["icon_url"]},
              {"published", h["date_created"]},
              {"updated", h["date_modified"]},
              {"license", {{"id", h["license"]}}},
              {"client_side", h["client_side"]},
              {"server_side", h["server_side"]},
              {"versions", Json::array()}};
}

// A version made from another one's object: the same shape, other facts.
Json versionLike(const Json& pattern, const std::string& id, const std::string& project, const std::string& name,
                 const std::string& number, const Json& loaders, const Json& games, const std::string& date) {
  // The copy keeps whatever is not overwritten below, such as the version type, so the pattern
  // should come from a real reply.
  Json v = pattern;
  v["id"] = id;
  v["project_id"] = project;
  v["name"] = name;
  v["version_number"] = number;
  v["loaders"] = loaders;
  v["game_versions"] = games;
  v["date_published"] = date;
  v["dependencies"] = Json::array();
  // Only the pattern's first file is kept, so the pattern must have one. Its address, hashes and
  // size are still the old ones until addVersion replaces them.
  v["files"] = Json::array({pattern["files"][0]});
  v["files"][0]["filename"] = number + ".jar";
  return v;
}

}  // namespace

Modrinth::Modrinth(World& w) : w_(w) {
  // The handler captures this object, so it has to outlive the World's use of the route.
  w_.handlePrefix("/v2/", [this](const Request& req, Response& res) { serve(req, res); });
}

void Modrinth::addProject(Json p, const std::string& author) {
  const std::string id = p.value("id", "");
  // The icon's original address would lead out of the fake world, so it is replaced by a small
  // image served here. A project without an icon address keeps none.
  if (p.contains("icon_url") && p["icon_url"].is_string()) {
    std::string path = "/data/" + id + "/icon.png";
    w_.addFile(path, kIcon, "image/png");
    p["icon_url"] = w_.baseURL() + path;
  }
  // addVersion appends to this field without checking its type, so it must be an array from the
  // start.
  if (!p.contains("versions") || !p["versions"].is_array()) p["versions"] = Json::array();
  std::lock_guard lk(mu_);
  // Lets project find the entry by slug as well as by id. A project without a slug is filed under
  // its id.
  slugs_[p.value("slug", id)] = id;
  authors_[id] = author;
  projects_[id] = std::move(p);
}

Json Modrinth::addVersion(Json v, const std::string& primaryBytes) {
  const std::string id = v.value("id", ""), project = v.value("project_id", "");
  // The slug names the mod inside generated jars. If the project is not stored, its id stands in.
  // The lock is released again before the jars are built.
  std::string slug = project;
  {
    std::lock_guard lk(mu_);
    if (auto it = projects_.find(project); it != projects_.end()) slug = it->second.value("slug", project);
  }
  Json& files = v["files"];
  // The last file counts as primary unless one is flagged, in which case the first flagged one
  // wins. Only the primary file gets primaryBytes.
  size_t primary = files.empty() ? 0 : files.size() - 1;
  for (size_t k = 0; k < files.size(); k++)
    if (files[k].value("primary", false)) {
      primary = k;
      break;
    }
  std::string primaryServed;
  for (size_t k = 0; k < files.size(); k++) {
    Json& f = files[k];
    std::string name = f.value("filename", id + ".jar");
    // Generated payloads are a 32nd of the stated size, kept between 4 KB and 32 KB. A stated
    // 1,000,000 gives 31,250, 64,000 would give 2,000 and is raised to 4,096, and a missing size
    // also gives 4,096.
    size_t size = std::clamp<size_t>(f.value("size", size_t(0)) / 32, 4096, 32768);
    // The seed joins version id and file name, so two files of one version get different contents
    // and therefore different hashes.
    std::string bytes = k == primary && !primaryBytes.empty()
                            ? primaryBytes
                            : versionJar(slug, v.value("version_number", id), id + "/" + name, size);
    std::string path = "/data/" + project + "/versions/" + id + "/" + name;
    // Address, hashes and size must all describe the bytes served below; a client that checks its
    // download would otherwise reject it. The size is that of the finished jar, not of the
    // payload.
    f["url"] = w_.baseURL() + path;
    f["hashes"] = Json{{"sha1", sha1Hex(bytes)}, {"sha512", sha512Hex(bytes)}};
    f["size"] = bytes.size();
    std::lock_guard lk(mu_);
    // The algorithm is part of the key because version_files looks a hash up under the algorithm
    // the request names. If the same bytes are published twice, the later version owns the hash.
    byHash_["sha1:" + sha1Hex(bytes)] = id;
    byHash_["sha512:" + sha512Hex(bytes)] = id;
    // The copy has to be taken before the bytes are moved into the World on the next line.
    if (k == primary) primaryServed = bytes;
    w_.addFile(path, std::move(bytes));
  }
  std::lock_guard lk(mu_);
  // A version whose project is not stored is still kept and can be fetched by id; only the merging
  // into project lists is skipped.
  if (auto it = projects_.find(project); it != projects_.end()) {
    Json& p = it->second;
    if (!inList(p["versions"], id)) p["versions"].push_back(id);
    addTo(p["game_versions"], v.value("game_versions", Json::array()));
    addTo(p["loaders"], v.value("loaders", Json::array()));
  }
  primary_[id] = std::move(primaryServed);
  versions_[id] = v;
  return v;
}

Json Modrinth::version(const std::string& id) const {
  std::lock_guard lk(mu_);
  auto it = versions_.find(id);
  return it == versions_.end() ? Json() : it->second;
}

std::string Modrinth::fileBytes(const std::string& versionId) const {
  std::lock_guard lk(mu_);
  auto it = primary_.find(versionId);
  // Empty both for an unknown version and for one without files.
  return it == primary_.end() ? "" : it->second;
}

void Modrinth::addFixtures() {
  const std::map<std::string, std::string> authors = {
      {"P7dR8mSH", "modmuss50"}, {"AANobbMI", "jellysquid3"}, {"YL57xq9U", "coderbot"}};
  // Authors come from the table above because project objects are stored without one; a project
  // not listed there gets an empty author.
  for (const auto& p : fixture("projects-bulk-6-fabric-mods.json")) {
    auto a = authors.find(p["id"]);
    addProject(p, a == authors.end() ? "" : a->second);
  }
  const Json search = fixture("mc-panel-search-mod-chunky.json");
  for (const auto& h : search["hits"]) addProject(projectOfHit(h), h["author"]);
  const Json sodium = fixture("aternos-project-dependencies.pretty.json");
  for (const auto& v : sodium["versions"]) addVersion(v);
  for (const auto& v : fixture("project-versions-lithium.json")) addVersion(v);
  Json chunky = fixture("mc-panel-project-versions-chunky-fabric.json");
  for (const auto& v : chunky) addVersion(v);
  // Chunky requires Fabric API: one for its game version, and Quilt's counterpart.
  const Json& pattern = chunky[0];
  addVersion(versionLike(pattern, "Fa1211aP", "P7dR8mSH", "[1.21.11] Fabric API 0.140.2", "fabric-api-0.140.2+1.21.11",
                         {"fabric"}, {"1.21.11"}, "2025-12-12T09:30:00.000000Z"));
  // Copied under the lock, which is released before addProject takes it again. The copy keeps the
  // facts not changed below, such as description and download count.
  Json qfapi;
  {
    std::lock_guard lk(mu_);
    qfapi = projects_.at("P7dR8mSH");
  }
  qfapi["id"] = "qvIfYCYJ";
  qfapi["slug"] = "qsl";
  qfapi["title"] = "QFAPI / QSL";
  qfapi["loaders"] = Json::array({"quilt"});
  // The copied ids belong to the other project, so the list starts empty and receives only the
  // version added next.
  qfapi["versions"] = Json::array();
  addProject(qfapi, "QuiltMC");
  addVersion(versionLike(pattern, "Qf1211aP", "qvIfYCYJ", "QFAPI 11.0.0", "qfapi-11.0.0+1.21.11", {"quilt"},
                         {"1.21.11"}, "2025-12-13T09:30:00.000000Z"));
}

void Modrinth::addDemoVersions(const std::vector<std::string>& gameVersions) {
  const Json loaders = Json::array({"fabric", "quilt", "forge", "neoforge"});
  int n = 0;
  for (const char* project : {"P7dR8mSH", "AANobbMI", "gvQqBUqZ", "fALzjamp"}) {
    Json newest;
    {
      std::lock_guard lk(mu_);
      // projectVersions does not lock, so the lock is held for it, but the block must close before
      // addVersion locks. Three null filters mean every version of the project, newest first. A
      // project without versions is skipped and uses up no number.
      Json all = projectVersions(project, nullptr, nullptr, nullptr);
      if (all.empty()) continue;
      newest = all[0];
    }
    // The new version lists all four loaders and all the given game versions, so one jar fits
    // every combination. Ids count up from Demo0000.
    Json v =
        versionLike(newest, strf("Demo%04d", n++), project, newest.value("name", "") + " (demo)",
                    newest.value("version_number", "") + "-demo", loaders, gameVersions, "2026-11-20T10:00:00.000000Z");
    // versionLike emptied the dependencies; the source version's are put back so that installing
    // the demo version still asks for them.
    v["dependencies"] = newest["dependencies"];
    addVersion(v);
  }
}

void Modrinth::refuseNext(int n, bool withHeaders, int resetSeconds) {
  std::lock_guard lk(mu_);
  // Counts requests, not seconds: the next n get a 429 whatever the window has left, and they do
  // not use it up.
  refuseLeft_ = n;
  refuseHeaders_ = withHeaders;
  refuseReset_ = resetSeconds;
}

void Modrinth::setWindow(int remaining, int resetSeconds) {
  std::lock_guard lk(mu_);
  remaining_ = remaining;
  // Once this moment passes, refuse opens a full window again. With remaining 0 and 5 seconds,
  // requests are refused for 5 seconds, and the next one starts afresh with 300.
  windowEndMs_ = nowMs() + resetSeconds * 1000LL;
}

// Under mu_: the rate limit's headers, or a 429 in place of the reply.
bool Modrinth::refuse(Response& res) {
  const long long now = nowMs();
  // The window is fixed, not sliding: it begins with the first request after the previous one
  // ended, not at regular times.
  if (now >= windowEndMs_) {
    remaining_ = kLimit;
    windowEndMs_ = now + kWindowMs;
  }
  auto limitHeaders = [&](int remaining, long long reset) {
    res.headers.emplace_back("X-Ratelimit-Limit", std::to_string(kLimit));
    res.headers.emplace_back("X-Ratelimit-Remaining", std::to_string(remaining));
    res.headers.emplace_back("X-Ratelimit-Reset", std::to_string(reset));
  };
  // Rounded up to whole seconds, so 1,500 ms left reads 2 and 1 ms reads 1. An open window never
  // announces 0, which would invite a retry too early.
  const long long reset = (windowEndMs_ - now + 999) / 1000;
  if (refuseLeft_ > 0) {
    refuseLeft_--;
    res.setJson(Json{{"error", "ratelimited"}, {"description", "You are being rate-limited."}}, 429);
    // Without these headers a client sees a bare 429 and must choose its own delay.
    if (refuseHeaders_) limitHeaders(0, refuseReset_);
    return true;
  }
  if (remaining_ == 0) {
    res.setJson(Json{{"error", "ratelimited"}, {"description", "You are being rate-limited."}}, 429);
    limitHeaders(0, reset);
    return true;
  }
  // Counted before it is reported, so the first reply of a fresh window says 299. Replies that end
  // in 400 or 404 have been counted too.
  limitHeaders(--remaining_, reset);
  return false;
}

const Json* Modrinth::project(const std::string& idOrSlug) const {
  // An id wins over an equal slug. The pointer leads into the map, so it may be used only while
  // the lock is held.
  auto it = projects_.find(idOrSlug);
  if (it == projects_.end())
    if (auto s = slugs_.find(idOrSlug); s != slugs_.end()) it = projects_.find(s->second);
  return it == projects_.end() ? nullptr : &it->second;
}

Json Modrinth::projectVersions(const std::string& projectId, const Json& loaders, const Json& gameVersions,
                               const Json& types) const {
  // Collects pointers and copies only after sorting, so whole version objects are not moved
  // around.
  std::vector<const Json*> out;
  for (const auto& [id, v] : versions_)
    if (v.value("project_id", "") == projectId && overlaps(v["loaders"], loaders) &&
        overlaps(v["game_versions"], gameVersions) && (!types.is_array() || inList(types, v.value("version_type", ""))))
      out.push_back(&v);
  // Dates are compared as text, which gives time order as long as they share one ISO 8601 form:
  // "2025-12-13T…" sorts before "2025-12-12T…" here, newest first.
  std::stable_sort(out.begin(), out.end(), [](const Json* a, const Json* b) {
    return a->value("date_published", "") > b->value("date_published", "");
  });
  Json list = Json::array();
  for (const Json* v : out) list.push_back(*v);
  return list;
}

void Modrinth::serve(const Request& req, Response& res) {
  // Held for the whole request, because the branches below use pointers and references into the
  // maps until the reply is set.
  std::lock_guard lk(mu_);
  if (refuse(res)) return;
  std::vector<std::string> parts = split(req.path.substr(4), '/');  // after "/v2/"
  if (parts.empty()) return notFound(res);
  const bool post = req.method == "POST";
  if (parts.size() == 1 && parts[0] == "search" && !post) {
    Json facets = Json::array();
    if (std::string text = req.param("facets"); !text.empty()) {
      facets = Json::parse(text, nullptr, false);
      // The facets are read as strings further down, which would throw on any other type, so the
      // whole shape is checked first. Text that is not JSON fails here too.
      bool shaped =
          facets.is_array() && std::all_of(facets.begin(), facets.end(), [](const Json& g) {
            return g.is_array() && std::all_of(g.begin(), g.end(), [](const Json& f) { return f.is_string(); });
          });
      if (!shaped) return invalid(res, "facets must be a list of lists of strings");
    }
    std::string index = req.param("index");
    if (index.empty()) index = "relevance";
    if (!inList(Json::array({"relevance", "downloads", "follows", "newest", "updated"}), index))
      return invalid(res, "unknown index " + index);
    // The query is matched as one piece, not word by word: "fabric api" finds the title "Fabric
    // API" but not the slug "fabric-api".
    const std::string query = toLowerAscii(req.param("query"));
    std::vector<const Json*> found;
    for (const auto& [id, p] : projects_) {
      std::string text =
          toLowerAscii(p.value("title", "") + " " + p.value("slug", "") + " " + p.value("description", ""));
      if (!query.empty() && !contains(text, query)) continue;
      // Groups are joined by "and", the facets within a group by "or":
      // [["categories:fabric","categories:quilt"],["versions:1.21.1"]] needs 1.21.1 and either
      // loader. No groups at all match every project; an empty group matches none.
      bool all = std::all_of(facets.begin(), facets.end(), [&](const Json& group) {
        return std::any_of(group.begin(), group.end(),
                           [&](const Json& f) { return facetHolds(p, f.get<std::string>()); });
      });
      if (all) found.push_back(&p);
    }
    // The kind of key depends only on the index and the query, so numbers are compared with
    // numbers and dates with dates.
    auto key = [&](const Json* p) -> Json {
      if (index == "follows") return p->value("followers", 0);
      if (index == "newest") return p->value("published", "");
      if (index == "updated") return p->value("updated", "");
      // Arrays compare element by element and false sorts below true, so [true, 10] ranks above
      // [false, 1000000]. Downloads decide only between equals.
      if (index == "relevance" && !query.empty())  // a title that starts with the query first
        return Json::array({startsWith(toLowerAscii(p->value("title", "")), query), p->value("downloads", 0)});
      return p->value("downloads", 0);
    };
    std::stable_sort(found.begin(), found.end(), [&](const Json* a, const Json* b) { return key(a) > key(b); });
    // A negative offset or text that is not a number counts as 0.
    long long offset = std::max(0LL, std::atoll(req.param("offset").c_str()));
    long long limit = req.param("limit").empty() ? 10 : std::atoll(req.param("limit").c_str());
    if (limit < 0 || limit > 100) return invalid(res, "limit must be between 0 and 100");
    Json hits = Json::array();
    // With 25 found, offset 20 and limit 10 this sends entries 20 to 24. An offset past the end
    // sends none, while total_hits still says 25.
    for (long long i = offset; i < static_cast<long long>(found.size()) && i < offset + limit; i++)
      hits.push_back(hitOf(*found[i], authors_.at(found[i]->value("id", ""))));
    return res.setJson(Json{{"hits", hits}, {"offset", offset}, {"limit", limit}, {"total_hits", found.size()}});
  }
  if (parts.size() >= 2 && parts[0] == "project" && !post) {
    const Json* p = project(parts[1]);
    if (!p) return notFound(res);
    if (parts.size() == 2) return res.setJson(*p);
    // The path may hold a slug, but versions refer to their project by id, so the id is taken from
    // the project found.
    if (parts.size() == 3 && parts[2] == "version")
      return res.setJson(
          projectVersions(p->value("id", ""), queryList(req, "loaders"), queryList(req, "game_versions"), nullptr));
    return notFound(res);
  }
  if (parts.size() == 1 && (parts[0] == "projects" || parts[0] == "versions") && !post) {
    Json ids = queryList(req, "ids");
    if (!ids.is_array()) return invalid(res, "ids must be a list");
    Json out = Json::array();
    // Results follow the order asked for. Unknown ids are left out without an error, so the reply
    // can be shorter than the request. Projects are also found by slug, versions only by id.
    for (const auto& id : ids) {
      if (!id.is_string()) continue;
      if (parts[0] == "projects") {
        if (const Json* p = project(id.get<std::string>())) out.push_back(*p);
      } else if (auto v = versions_.find(id.get<std::string>()); v != versions_.end()) {
        out.push_back(v->second);
      }
    }
    return res.setJson(out);
  }
  if (parts.size() == 2 && parts[0] == "version" && !post) {
    auto v = versions_.find(parts[1]);
    if (v == versions_.end()) return notFound(res);
    return res.setJson(v->second);
  }
  if (parts[0] == "version_files" && post && parts.size() <= 2) {
    Json body = req.json();
    if (!body.is_object() || !body.contains("hashes") || !body["hashes"].is_array())
      return invalid(res, "hashes must be a list");
    const std::string algorithm = body.value("algorithm", "sha1");
    // The plain route tells which version a file belongs to; "update" answers with the newest
    // version of that file's project that passes the body's filters.
    const bool update = parts.size() == 2 && parts[1] == "update";
    if (parts.size() == 2 && !update) return notFound(res);
    Json out = Json::object();
    for (const auto& h : body["hashes"]) {
      if (!h.is_string()) continue;
      auto at = byHash_.find(algorithm + ":" + h.get<std::string>());
      // Unknown hashes get no entry at all, so a client has to look for its key in the reply.
      if (at == byHash_.end()) continue;
      const Json& v = versions_.at(at->second);
      if (!update) {
        out[h.get<std::string>()] = v;
        continue;
      }
      // Filters missing from the body are null and exclude nothing. The newest match may be the
      // very version the file came from, which tells the client it is up to date.
      Json newest = projectVersions(v.value("project_id", ""), body.value("loaders", Json()),
                                    body.value("game_versions", Json()), body.value("version_types", Json()));
      if (!newest.empty()) out[h.get<std::string>()] = newest[0];
    }
    return res.setJson(out);
  }
  // Also reached when a known route is asked with the wrong method, such as a GET of
  // version_files.
  notFound(res);
}

}  // namespace fakeworld
