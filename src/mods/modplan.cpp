/*
 * Turns one chosen Modrinth version into an install plan by walking its dependencies breadth
 * first. Planner keeps a queue of required items; run takes one off, and follow sorts each of its
 * dependencies into the plan, the missing list, the conflicts or nothing. Versions and titles come
 * through a PlanSource, so the walk itself does no network work; ModrinthSource is the one that
 * asks the service. Titles are filled in last with a single request, and until then every list
 * holds project ids.
 */
#include "mods/modplan.h"

#include <deque>
#include <optional>

#include "app/app.h"
#include "base/strings.h"
#include "mods/modindex.h"
#include "mods/modrinth.h"
#include "mods/resources.h"

namespace {

// Fabric API ↔ Quilted Fabric API, Fabric Language Kotlin ↔ Quilt Kotlin Libraries.
struct Twin {
  const char* fabric;
  const char* quilt;
};
constexpr Twin kTwins[] = {{"P7dR8mSH", "qvIfYCYJ"}, {"Ha28R6CL", "lwVhp9o5"}};

// The newest version with a file: a release when there is one, unless betas may win.
std::optional<ModrinthVersion> pick(const std::vector<ModrinthVersion>& list, bool betas) {
  const ModrinthVersion* any = nullptr;
  for (const auto& v : list) {
    if (!v.file) continue;
    if (betas || v.type == "release") return v;
    if (!any) any = &v;
  }
  if (any) return *any;
  return std::nullopt;
}

// Good for one run: the result is moved out of plan_, and the rules and source are held by
// reference, so both must outlive it.
class Planner {
 public:
  Planner(const PlanRules& rules, PlanSource& source) : rules_(rules), source_(source) {}

  Result<ModPlan> run(const ModrinthVersion& chosen) {
    add(chosen, true, "");
    while (!queue_.empty()) {
      // Copied out of the queue, since pop_front destroys the element.
      auto [index, depth] = queue_.front();
      queue_.pop_front();
      // Copied: resolving a dependency may add items and move the list.
      const ModrinthVersion node = versions_[index];
      for (const auto& dep : node.deps)
        if (Status st = follow(node, dep, depth); !st.ok()) return st.error();
    }
    nameAll();
    return std::move(plan_);
  }

 private:
  // Either twin counts as installed, so an instance with the Fabric one is not given the Quilt one
  // as well.
  bool held(const std::string& project) const {
    return rules_.installed.count(project) || rules_.installed.count(twinOf(project));
  }

  // Needs v.file to be set, which planInstall, pick and resolve each check beforehand. The index
  // is noted before the push, and items and versions_ grow together, so one index serves both. An
  // optional item is not queued, so its own dependencies stay unread unless require promotes it.
  void add(const ModrinthVersion& v, bool required, const std::string& because, int depth = 0) {
    planned_[v.project] = plan_.items.size();
    plan_.items.push_back(PlanItem{v.project, v.id, "", v.file->name, v.file->size, required, because});
    versions_.push_back(v);
    if (required) queue_.emplace_back(plan_.items.size() - 1, depth);
  }

  // A planned optional item that turns out to be required is followed after all.
  void require(const std::string& project, const std::string& because, int depth) {
    size_t i = planned_.at(project);
    if (plan_.items[i].required) return;
    plan_.items[i].required = true;
    plan_.items[i].because = because;
    queue_.emplace_back(i, depth);
  }

  void conflict(const std::string& project, const std::string& with) {
    // The set lets a project in once, so the first item to declare the conflict is the one named.
    if (conflicts_.insert(project).second) plan_.conflicts.push_back(PlanConflict{project, "", with});
  }

  void missing(const std::string& project, const std::string& because) {
    if (missing_.insert(project).second) plan_.missing.push_back(PlanMissing{project, "", because});
  }

  // The version a dependency asks for: its pin, else the newest that fits.
  Result<std::optional<ModrinthVersion>> resolve(const std::string& project, const std::string& pin) {
    if (!pin.empty()) {
      auto v = source_.version(pin);
      if (!v.ok()) {
        if (v.kind() == ErrorKind::NotFound) return std::optional<ModrinthVersion>{};
        return v.error();
      }
      if (!v->file) return std::optional<ModrinthVersion>{};
      return std::optional<ModrinthVersion>{std::move(*v)};
    }
    auto list = source_.versionsOf(project);
    if (!list.ok()) {
      if (list.kind() == ErrorKind::NotFound) return std::optional<ModrinthVersion>{};
      return list.error();
    }
    return pick(*list, rules_.betas);
  }

  // The cheap checks (installed, planned, already missing) come before the source is asked, so a
  // project shared by many mods is looked up once.
  Status follow(const ModrinthVersion& node, const ModrinthDep& dep, int depth) {
    const bool required = dep.type == "required";
    if (dep.type == "incompatible") {
      // Tests the project as declared, without the loader swap, against what is installed or
      // planned at this moment.
      if (!dep.project.empty() && (held(dep.project) || planned_.count(dep.project)))
        conflict(dep.project, node.project);
      return {};
    }
    if (!required && dep.type != "optional") return {};  // embedded, or a type we do not know
    // A pin names that exact file; without one the loader's twin stands in.
    std::string project = dep.version.empty() ? projectForLoader(dep.project, rules_.loader) : dep.project;
    if (!project.empty()) {
      if (held(project)) return {};
      if (planned_.count(project)) {
        // This comes ahead of the depth check, because promoting a planned item needs no lookup.
        if (required) require(project, node.project, depth + 1);
        return {};
      }
      if (missing_.count(project)) return {};
    }
    // The chosen version has depth 0 and its dependencies depth 1. With maxDepth 20, an item at
    // depth 20 would add at 21, so its new dependencies are dropped without being listed as
    // missing.
    if (depth + 1 > rules_.maxDepth) return {};
    auto got = resolve(project, dep.version);
    if (!got.ok()) return got.error();
    if (!*got) {
      // An optional dependency that cannot be found is left out silently. One that named a version
      // alone is listed under that version id, as its project is unknown.
      if (required) missing(project.empty() ? dep.version : project, node.project);
      return {};
    }
    ModrinthVersion& v = **got;
    // planned_ is keyed by project, so a blank one is filled in before add.
    if (v.project.empty()) v.project = project;
    // Known only now for a dependency that names a version alone.
    if (project.empty()) {
      if (held(v.project)) return {};
      if (planned_.count(v.project)) {
        if (required) require(v.project, node.project, depth + 1);
        return {};
      }
    }
    add(v, required, node.project, depth + 1);
    return {};
  }

  // Reasons and "with" entries need no ids of their own here: each is the project of a planned
  // item, so the first loop has collected it.
  void nameAll() {
    std::set<std::string> ids;
    for (const auto& i : plan_.items) ids.insert(i.project);
    for (const auto& m : plan_.missing) ids.insert(m.project);
    for (const auto& c : plan_.conflicts) ids.insert(c.project);
    std::map<std::string, std::string> titles = source_.titles({ids.begin(), ids.end()});
    auto title = [&](const std::string& id) {
      auto it = titles.find(id);
      // An id without a title, or with an empty one, is shown as the id itself.
      return it == titles.end() || it->second.empty() ? id : it->second;
    };
    for (auto& i : plan_.items) {
      i.title = title(i.project);
      // The chosen version has no reason and keeps it empty.
      if (!i.because.empty()) i.because = title(i.because);
    }
    for (auto& m : plan_.missing) {
      m.title = title(m.project);
      m.because = title(m.because);
    }
    for (auto& c : plan_.conflicts) {
      c.title = title(c.project);
      c.with = title(c.with);
    }
  }

  const PlanRules& rules_;
  PlanSource& source_;
  ModPlan plan_;
  std::vector<ModrinthVersion> versions_;  // beside plan_.items
  std::map<std::string, size_t> planned_;  // project -> item
  std::set<std::string> missing_, conflicts_;
  std::deque<std::pair<size_t, int>> queue_;  // item, depth
};

// Modrinth as the planner's source, for one game version and loader.
class ModrinthSource : public PlanSource {
 public:
  ModrinthSource(App& app, GameOf game) : app_(app), game_(std::move(game)) {}

  Result<ModrinthVersion> version(const std::string& id) override {
    // The id goes into the path unescaped, so it is checked first. NotFound makes the planner list
    // a bad dependency as missing instead of giving up the plan.
    if (!validModrinthId(id)) return notFound("版本 id 不可用");
    auto doc = modrinthGet(app_, "/v2/version/" + id);
    if (!doc.ok()) return doc.error();
    auto v = decodeModrinthVersion(*doc);
    if (!v) return notFound("Modrinth 的版本信息无法识别");
    return std::move(*v);
  }
  Result<std::vector<ModrinthVersion>> versionsOf(const std::string& project) override {
    if (!validModrinthId(project)) return notFound("项目 id 不可用");
    return projectVersions(app_, project, game_.mc, game_.loader);
  }
  // One request for all ids. Ids that do not pass the check are left out of it, and a failure
  // costs the titles but not the plan.
  std::map<std::string, std::string> titles(const std::vector<std::string>& projects) override {
    std::vector<std::string> ids;
    for (const auto& p : projects)
      if (validModrinthId(p)) ids.push_back(p);
    std::map<std::string, std::string> out;
    if (ids.empty()) return out;
    auto doc = modrinthGet(app_, "/v2/projects?ids=" + modrinthQueryList(ids));
    if (!doc.ok() || !doc->is_array()) return out;  // the ids stand in for the titles
    for (const auto& p : *doc)
      if (auto project = decodeModrinthProject(p)) out[project->id] = project->title;
    return out;
  }

 private:
  App& app_;
  GameOf game_;
};

}  // namespace

// Keeps the plan's order, so the chosen version is the first item. Lists with nothing in them are
// sent as [], not null.
Json modPlanJson(const ModPlan& p) {
  Json items = Json::array(), missing = Json::array(), conflicts = Json::array();
  for (const auto& i : p.items)
    items.push_back(Json{{"project", i.project},
                         {"version", i.version},
                         {"title", i.title},
                         {"file", i.file},
                         {"size", i.size},
                         {"required", i.required},
                         {"because", i.because}});
  for (const auto& m : p.missing)
    missing.push_back(Json{{"project", m.project}, {"title", m.title}, {"because", m.because}});
  for (const auto& c : p.conflicts)
    conflicts.push_back(Json{{"project", c.project}, {"title", c.title}, {"with", c.with}});
  return Json{{"ok", true}, {"items", items}, {"missing", missing}, {"conflicts", conflicts}};
}

Result<ModPlan> planInstall(const ModrinthVersion& chosen, const PlanRules& rules, PlanSource& source) {
  // add reads the file's name and size, so a version without a file must stop here.
  if (!chosen.file) return err("该版本没有可下载的文件");
  return Planner(rules, source).run(chosen);
}

// Used for unpinned dependencies. A loader other than "quilt" or "fabric" changes nothing, and an
// empty project stays empty.
std::string projectForLoader(const std::string& project, const std::string& loader) {
  for (const auto& t : kTwins) {
    if (loader == "quilt" && project == t.fabric) return t.quilt;
    if (loader == "fabric" && project == t.quilt) return t.fabric;
  }
  return project;
}

std::string twinOf(const std::string& project) {
  for (const auto& t : kTwins) {
    if (project == t.fabric) return t.quilt;
    if (project == t.quilt) return t.fabric;
  }
  return "";
}

Result<Json> planModInstall(App& app, const std::string& version, const std::string& which, const ModFilter& filter) {
  if (!validModrinthId(version)) return badRequest("缺少要安装的版本");
  auto game = filterGame(app, filter, resourceKind(which) == "mods");
  if (!game.ok()) return game.error();
  ModrinthSource source(app, *game);
  auto chosen = source.version(version);
  if (!chosen.ok()) return chosen.error();
  PlanRules rules;
  rules.loader = game->loader;
  rules.betas = app.settings.get().ModBetas;
  // When the folder cannot be identified, installed stays empty and the plan is made as if the
  // instance held no mods.
  if (auto files = identifyFolder(app, which); files.ok())
    for (auto& p : projectsOf(*files)) rules.installed.insert(std::move(p));
  auto plan = planInstall(*chosen, rules, source);
  if (!plan.ok()) return plan.error();
  return modPlanJson(*plan);
}
