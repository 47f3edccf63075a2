// Dependency plans over a table of versions: the newest or the pinned
// version, optional and incompatible dependencies, what the instance holds,
// the Fabric/Quilt twins, cycles, depth and a failing source.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "mods/modplan.h"

namespace {

// A pin is a version id and asks for exactly that version; without one the planner chooses among
// the project's versions.
ModrinthDep req(const std::string& project, const std::string& pin = "") { return {project, pin, "required"}; }
ModrinthDep opt(const std::string& project) { return {project, "", "optional"}; }
ModrinthDep bad(const std::string& project) { return {project, "", "incompatible"}; }

ModrinthVersion ver(const std::string& id, const std::string& project, std::vector<ModrinthDep> deps = {},
                    const std::string& type = "release", bool file = true) {
  ModrinthVersion v;
  v.id = id;
  v.project = project;
  v.type = type;
  v.deps = std::move(deps);
  // With file = false the version exists but has nothing to download, which the planner treats
  // differently from a version that can be installed.
  if (file) v.file = ModrinthFile{"https://cdn/" + id, id + ".jar", "", std::string(128, 'a'), 100};
  return v;
}

// Versions by project, newest first; titles are the project's name in capitals.
class Table : public PlanSource {
 public:
  // The order given here is the order versionsOf returns, so tests must list a project's newest
  // version first.
  explicit Table(std::vector<ModrinthVersion> all) {
    for (auto& v : all) {
      // Must come before the next line, which moves v away and leaves its strings unspecified.
      byProject[v.project].push_back(v.id);
      byId[v.id] = std::move(v);
    }
  }
  Result<ModrinthVersion> version(const std::string& id) override {
    asked.push_back("version " + id);
    auto it = byId.find(id);
    // notFound is an answer, not a failure: the planner records the dependency as missing and goes
    // on.
    if (it == byId.end()) return notFound("none");
    return it->second;
  }
  Result<std::vector<ModrinthVersion>> versionsOf(const std::string& project) override {
    asked.push_back("versions " + project);
    // Any other error means the source could not answer, and that ends the whole plan.
    if (project == failing) return err("无法连接 Modrinth：timeout");
    auto it = byProject.find(project);
    if (it == byProject.end()) return notFound("none");
    std::vector<ModrinthVersion> out;
    for (const auto& id : it->second) out.push_back(byId[id]);
    return out;
  }
  // Capitals keep titles apart from project ids in the expectations: "b" is the project, "B" its
  // title.
  std::map<std::string, std::string> titles(const std::vector<std::string>& projects) override {
    std::map<std::string, std::string> out;
    for (const auto& p : projects) out[p] = toUpper(p);
    return out;
  }
  static std::string toUpper(std::string s) {
    // toupper is undefined for negative values, and char may be signed, hence the cast through
    // unsigned char.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  std::map<std::string, ModrinthVersion> byId;
  std::map<std::string, std::vector<std::string>> byProject;
  std::vector<std::string> asked;
  std::string failing;
};

// "project=version(required|optional)<because" per item.
std::vector<std::string> items(const ModPlan& p) {
  std::vector<std::string> out;
  // For example "o=o1?<A" is project o at version o1, optional, wanted by A. The chosen version
  // has no asker and reads "a=a1".
  for (const auto& i : p.items)
    out.push_back(i.project + "=" + i.version + (i.required ? "" : "?") + (i.because.empty() ? "" : "<" + i.because));
  return out;
}

ModPlan plan(Table& t, const std::string& chosen, PlanRules rules = {}) {
  auto p = planInstall(t.byId.at(chosen), rules, t);
  EXPECT_TRUE(p.ok()) << p.msg();
  // EXPECT does not stop the test, so a failed plan must not be dereferenced; an empty one takes
  // its place.
  return p.ok() ? *p : ModPlan{};
}

TEST(ModPlan, TheChosenVersionThenItsDependenciesBreadthFirst) {
  // The walk takes a's dependencies b, c and o first, then b's d and c's e. The beta b2 is newer
  // but yields to release b1, c stays at c1 despite c2, and p is absent because only the optional
  // o wants it.
  Table t({ver("a1", "a", {req("b"), req("c", "c1"), opt("o")}), ver("b2", "b", {req("d")}, "beta"),
           ver("b1", "b", {req("d")}), ver("c2", "c"), ver("c1", "c", {req("e")}), ver("d1", "d"), ver("e1", "e"),
           ver("o1", "o", {req("p")}), ver("p1", "p")});
  // The newest release unless betas may win; a pin as pinned; optional ones listed, not followed.
  EXPECT_EQ(items(plan(t, "a1")),
            (std::vector<std::string>{"a=a1", "b=b1<A", "c=c1<A", "o=o1?<A", "d=d1<B", "e=e1<C"}));
  EXPECT_EQ(items(plan(t, "a1", {.betas = true}))[1], "b=b2<A");
  auto p = plan(t, "a1");
  EXPECT_EQ(p.items[0].title, "A");
  EXPECT_EQ(p.items[0].file, "a1.jar");
  EXPECT_EQ(p.items[0].size, 100);
  EXPECT_TRUE(p.missing.empty());
  EXPECT_TRUE(p.conflicts.empty());
}

TEST(ModPlan, WhatTheInstanceHoldsIsLeftOutAndIncompatibleOnesAreNamed) {
  // b is both required and declared incompatible, and y is incompatible but neither held nor
  // planned.
  Table t({ver("a1", "a", {req("b"), opt("c"), bad("x"), bad("y"), bad("b")}), ver("b1", "b"), ver("c1", "c"),
           ver("x1", "x"), ver("y1", "y")});
  auto p = plan(t, "a1", {.installed = {"b", "c", "x"}});
  // Held projects are not planned again, whether required like b or optional like c.
  EXPECT_EQ(items(p), std::vector<std::string>{"a=a1"});
  // x and b are named because the instance holds them; y is not, since nothing would bring it in.
  ASSERT_EQ(p.conflicts.size(), 2u);
  EXPECT_EQ(p.conflicts[0].project, "x");
  EXPECT_EQ(p.conflicts[0].title, "X");
  EXPECT_EQ(p.conflicts[0].with, "A");
  EXPECT_EQ(p.conflicts[1].project, "b");
  // An incompatible one that is planned (not held) is named too.
  Table u({ver("a1", "a", {req("b")}), ver("b1", "b", {bad("a")})});
  // b1 objects to the chosen version itself, which was planned before b1 was reached.
  EXPECT_EQ(plan(u, "a1").conflicts.size(), 1u);
}

TEST(ModPlan, ARequiredDependencyNoVersionSatisfiesIsMissing) {
  // Three ways to fail: an unknown project, a project whose only version has no file, and a pin
  // that does not exist.
  Table t({ver("a1", "a", {req("gone"), req("nofile"), req("b", "b9"), req("c")}),
           ver("n1", "nofile", {}, "release", false), ver("c1", "c", {req("gone")})});
  auto p = plan(t, "a1");
  // Missing dependencies do not fail the plan; what can be found is still listed.
  EXPECT_EQ(items(p), (std::vector<std::string>{"a=a1", "c=c1<A"}));
  ASSERT_EQ(p.missing.size(), 3u);  // "gone" once, though two ask for it
  EXPECT_EQ(p.missing[0].project, "gone");
  // The first asker is kept: a is walked before c, so the entry names A.
  EXPECT_EQ(p.missing[0].because, "A");
  EXPECT_EQ(p.missing[1].project, "nofile");
  EXPECT_EQ(p.missing[2].project, "b");  // its pinned version is not there
}

TEST(ModPlan, AnOptionalItemThatSomethingRequiresIsFollowedAfterAll) {
  Table t(
      {ver("a1", "a", {opt("o"), req("b")}), ver("b1", "b", {req("o")}), ver("o1", "o", {req("p")}), ver("p1", "p")});
  // o is first listed as optional for A. When B requires it, the same entry turns required and
  // names B but keeps its place, and its own dependency p is now followed and appended.
  EXPECT_EQ(items(plan(t, "a1")), (std::vector<std::string>{"a=a1", "o=o1<B", "b=b1<A", "p=p1<O"}));
}

TEST(ModPlan, CyclesEndWhereTheyCloseAndTheWalkStopsTwentyStepsDeep) {
  Table cycle({ver("a1", "a", {req("b")}), ver("b1", "b", {req("c")}), ver("c1", "c", {req("a"), req("b")})});
  // c asks for a and b again, but a project already planned gets no second entry, so the walk
  // ends.
  EXPECT_EQ(items(plan(cycle, "a1")), (std::vector<std::string>{"a=a1", "b=b1<A", "c=c1<B"}));

  std::vector<ModrinthVersion> chain;
  // A chain in which p0 needs p1, p1 needs p2 and so on up to v29; it is longer than the walk may
  // go.
  for (int i = 0; i < 30; i++) chain.push_back(ver(strf("v%d", i), strf("p%d", i), {req(strf("p%d", i + 1))}));
  Table deep(chain);
  auto p = plan(deep, "v0");
  EXPECT_EQ(p.items.size(), 21u);  // the chosen version and twenty steps
  EXPECT_EQ(p.items.back().project, "p20");
  // Depth counts steps from the chosen version: v0 at 0, then p1 and p2, makes three items.
  EXPECT_EQ(plan(deep, "v0", {.maxDepth = 2}).items.size(), 3u);
}

TEST(ModPlan, TheFabricAndQuiltTwinsStandInForEachOther) {
  const std::string fapi = "P7dR8mSH", qfapi = "qvIfYCYJ", flk = "Ha28R6CL", qkl = "lwVhp9o5";
  Table t({ver("m1", "m", {req(fapi), req(flk)}), ver("q1", "q", {req(qfapi)}), ver("f1", fapi), ver("qf1", qfapi),
           ver("k1", flk), ver("qk1", qkl)});
  // On Quilt a request for one twin is planned as the other, still on behalf of M.
  EXPECT_EQ(items(plan(t, "m1", {.loader = "quilt"})),
            (std::vector<std::string>{"m=m1", qfapi + "=qf1<M", qkl + "=qk1<M"}));
  EXPECT_EQ(items(plan(t, "m1", {.loader = "fabric"})),
            (std::vector<std::string>{"m=m1", fapi + "=f1<M", flk + "=k1<M"}));
  // The exchange also works the other way round.
  EXPECT_EQ(items(plan(t, "q1", {.loader = "fabric"})), (std::vector<std::string>{"q=q1", fapi + "=f1<Q"}));
  // Either twin in the instance satisfies both.
  EXPECT_EQ(items(plan(t, "m1", {.installed = {qfapi, flk}, .loader = "fabric"})), std::vector<std::string>{"m=m1"});
  // A project without a twin keeps its own id on any loader.
  EXPECT_EQ(projectForLoader("AANobbMI", "quilt"), "AANobbMI");
  EXPECT_EQ(twinOf(qkl), flk);
}

TEST(ModPlan, AFailingSourceFailsThePlanAndAChosenVersionNeedsAFile) {
  Table t({ver("a1", "a", {req("b")}), ver("b1", "b"), ver("n1", "n", {}, "release", false)});
  t.failing = "b";
  // Called directly, as the plan helper expects success.
  auto p = planInstall(t.byId.at("a1"), {}, t);
  ASSERT_FALSE(p.ok());
  // The source's own message reaches the caller unchanged.
  EXPECT_EQ(p.msg(), "无法连接 Modrinth：timeout");
  // A dependency without a file is only reported as missing, but without a file for the chosen
  // version there is nothing to install. It has no dependencies, so the failing project does not
  // come into play.
  auto none = planInstall(t.byId.at("n1"), {}, t);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.msg(), "该版本没有可下载的文件");
}

}  // namespace
