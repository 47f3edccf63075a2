/*
 * Searches Modrinth and lists a project's versions, both narrowed to a game version and loader. A
 * search passes through resolveSearch, which bounds, completes and checks it; searchFacets and
 * searchPath build the request from that result and rely on those checks. searchMods then decodes
 * the reply and marks the hits whose project is already in the instance's folder. modProject goes
 * the other way round: it fetches the project first, because the project's type decides how the
 * filter is completed. Nothing is kept between calls here, so the launch bar's version is read
 * again for each request.
 */
#include "mods/modsearch.h"

#include <algorithm>
#include <set>

#include "app/app.h"
#include "base/strings.h"
#include "mods/modindex.h"
#include "mods/modrinth.h"
#include "mods/modrinthdoc.h"
#include "versions/installed.h"

namespace {

// Larger offsets are pulled back, not refused: 25000 is sent as 10000.
constexpr long long kMaxOffset = 10000;
// Counted in bytes, so a non-ASCII name reaches it with fewer characters.
constexpr size_t kMaxFilterBytes = 64;

bool oneOf(const std::string& s, std::initializer_list<const char*> list) {
  return std::any_of(list.begin(), list.end(), [&](const char* x) { return s == x; });
}

// A game version or loader goes into a facet and a query: short, no control
// characters; a loader is a plain lower-case word.
Status checkFilter(const std::string& mc, const std::string& loader) {
  // Without the cast, bytes of non-ASCII UTF-8 text would be negative where char is signed and
  // would count as control characters.
  auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
  if (mc.size() > kMaxFilterBytes || std::any_of(mc.begin(), mc.end(), control))
    return badRequest("游戏版本不可用：" + clipUtf8(mc, kMaxFilterBytes));
  // An empty loader passes, since all_of holds for an empty range; empty means any loader.
  // "Fabric" fails for its capital letter.
  if (loader.size() > kMaxFilterBytes || !std::all_of(loader.begin(), loader.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      }))
    return badRequest("加载器不可用：" + clipUtf8(loader, kMaxFilterBytes));
  return {};
}

// project goes into the path as it is, so callers must have it checked with validModrinthId first.
// For "quilt" one request names both Quilt and Fabric.
std::string versionsPath(const std::string& project, const std::string& mc, const std::string& loader) {
  std::string path = "/v2/project/" + project + "/version?include_changelog=false";
  if (!loader.empty()) path += "&loaders=" + modrinthQueryList(loadersFor(loader));
  if (!mc.empty()) path += "&game_versions=" + modrinthQueryList({mc});
  return path;
}

}  // namespace

// Only an absent value is completed. One that is present but empty stays empty and means any: with
// a launch bar of 1.20.1 and fabric, a filter with just loader "" gives 1.20.1 and any loader.
GameOf completedFilter(const ModFilter& f, const GameOf& launchBar, bool forMods) {
  return {f.mc.value_or(launchBar.mc), f.loader.value_or(forMods ? launchBar.loader : "")};
}

// The check runs after completion, so values taken from the launch bar's version are held to the
// same rules as those of the request.
Result<GameOf> filterGame(App& app, const ModFilter& f, bool forMods) {
  GameOf g = completedFilter(f, launchBarGame(app), forMods);
  if (Status st = checkFilter(g.mc, g.loader); !st.ok()) return st.error();
  return g;
}

// A version that can't be read gives an empty game as well, so a request goes out unfiltered
// instead of failing.
GameOf launchBarGame(App& app) {
  const std::string id = app.settings.get().LastVersion;
  if (id.empty()) return {};
  auto d = readVersionJSON(app, id);
  if (!d.ok()) return {};
  return gameOf(*d);
}

std::string folderOfType(const std::string& type) {
  if (type == "resourcepack") return "resourcepacks";
  if (type == "shader") return "shaderpacks";
  return "mods";
}

// An empty loader gives a list holding one empty string, not an empty list, so callers test for
// empty before they ask.
std::vector<std::string> loadersFor(const std::string& loader) {
  if (loader == "quilt") return {"quilt", "fabric"};
  return {loader};
}

// r.s.filter stays as the request sent it; later steps must read r.mc and r.loader, which hold the
// completed values.
Result<ResolvedSearch> resolveSearch(const ModSearch& s, const GameOf& game) {
  ResolvedSearch r{s, "", ""};
  if (!oneOf(s.type, {"mod", "resourcepack", "shader"})) return badRequest("不支持的类型：" + clipUtf8(s.type, 32));
  if (!oneOf(s.sort, {"relevance", "downloads", "follows", "newest", "updated"}))
    return badRequest("不支持的排序方式：" + clipUtf8(s.sort, 32));
  r.s.limit = std::clamp<long long>(s.limit, 1, 50);
  r.s.offset = std::clamp<long long>(s.offset, 0, kMaxOffset);
  GameOf g = completedFilter(s.filter, game, s.type == "mod");
  if (Status st = checkFilter(g.mc, g.loader); !st.ok()) return st.error();
  r.mc = g.mc;
  r.loader = g.loader;
  return r;
}

// Modrinth requires every outer group to match and any one entry within a group. A mod search for
// Quilt on 1.20.1 gives [["project_type:mod"], ["versions:1.20.1"], ["categories:quilt",
// "categories:fabric"]].
Json searchFacets(const ResolvedSearch& r) {
  Json facets = Json::array({Json::array({"project_type:" + r.s.type})});
  if (!r.mc.empty()) facets.push_back(Json::array({"versions:" + r.mc}));
  if (!r.loader.empty()) {
    Json group = Json::array();
    for (const auto& l : loadersFor(r.loader)) group.push_back("categories:" + l);
    facets.push_back(group);
  }
  return facets;
}

// The sort needs no encoding because resolveSearch admits only five fixed words; the free query
// text and the JSON of the facets do.
std::string searchPath(const ResolvedSearch& r) {
  return strf("/v2/search?query=%s&facets=%s&index=%s&offset=%lld&limit=%lld", percentEncode(r.s.q).c_str(),
              percentEncode(dumpForModrinth(searchFacets(r))).c_str(), r.s.sort.c_str(), r.s.offset, r.s.limit);
}

Result<Json> searchMods(App& app, const ModSearch& s) {
  auto r = resolveSearch(s, launchBarGame(app));
  if (!r.ok()) return r.error();
  auto reply = modrinthGet(app, searchPath(*r));
  if (!reply.ok()) return reply.error();
  auto found = decodeModrinthSearch(*reply);
  if (!found.ok()) return found.error();
  std::set<std::string> have;
  // If the folder can't be identified, the search still succeeds and its hits show as not
  // installed.
  if (auto files = identifyFolder(app, folderOfType(r->s.type)); files.ok())
    for (auto& p : projectsOf(*files)) have.insert(std::move(p));
  Json hits = Json::array();
  for (const auto& h : found->hits) hits.push_back(modrinthHitJson(h, have.count(h.id) > 0));
  return Json{{"ok", true}, {"total", found->total}, {"hits", hits}};
}

Result<std::vector<ModrinthVersion>> projectVersions(App& app, const std::string& project, const std::string& mc,
                                                     const std::string& loader) {
  auto list = modrinthGet(app, versionsPath(project, mc, loader));
  if (!list.ok()) return list.error();
  std::vector<ModrinthVersion> out = decodeModrinthVersions(*list);
  // The service filters already; a reply that did not is held to the filter here.
  std::erase_if(out, [&](const ModrinthVersion& v) { return !versionFits(v, mc, loader); });
  return out;
}

// The filter can't be completed before the project is decoded: the launch bar's loader applies to
// a mod but not to a pack.
Result<Json> modProject(App& app, const std::string& id, const ModFilter& filter) {
  if (!validModrinthId(id)) return badRequest("项目 id 不可用");
  auto doc = modrinthGet(app, "/v2/project/" + id);
  if (!doc.ok()) return doc.error();
  auto project = decodeModrinthProject(*doc);
  if (!project) return err("Modrinth 的项目信息无法识别");
  auto g = filterGame(app, filter, project->type == "mod");
  if (!g.ok()) return g.error();
  // Asked by the id Modrinth gave, so a slug and its id share one cached list.
  if (!validModrinthId(project->id)) return err("Modrinth 的项目信息无法识别");
  auto list = projectVersions(app, project->id, g->mc, g->loader);
  if (!list.ok()) return list.error();
  Json versions = Json::array();
  for (const auto& v : *list) versions.push_back(modrinthVersionJson(v));
  return Json{{"ok", true}, {"project", modrinthProjectJson(*project)}, {"versions", versions}};
}
