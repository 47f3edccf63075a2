// The mod graph over archives built here from real metadata files and small
// hand-made ones: missing mods, conflicts, circles, and archives that must
// be left out without harming the rest.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "base/files.h"
#include "fakeworld/game.h"
#include "mods/modgraph.h"
#include "support/launcher.h"

namespace {

namespace fs = std::filesystem;

std::string dataFile(const std::string& rel) {
  return readFile(std::string(TOVRA_SOURCE_DIR) + "/tests/data/" + rel).value();
}

void writeJar(const fs::path& path, const std::string& meta) {
  std::ofstream(path, std::ios::binary) << fakeworld::Game::makeJar(
      {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
       {"a/B.class", std::string(300, 'c')},
       {"fabric.mod.json", meta}});
}

std::string meta(const std::string& id, const Json& depends, const Json& breaks = nullptr, const char* name = nullptr) {
  Json j{{"schemaVersion", 1}, {"id", id}, {"depends", depends}};
  if (!breaks.is_null()) j["breaks"] = breaks;
  if (name) j["name"] = name;
  return j.dump();
}

class ModGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::makeTempDir("modgraph");
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  ModReport report() { return buildModReport(readModNodes(dir.string())); }
  fs::path dir;
};

TEST_F(ModGraph, RealMetadataWithListValuesDecodes) {
  // Real files give "depends" values as lists of version texts; such a mod
  // must still count as present.
  const char* files[] = {"iris-1.7.3+1.21.fabric.mod.json", "sodium-mc1.21.1-0.6.9.fabric.mod.json",
                         "lithium-2022-11-mc1.19.fabric.mod.json", "modmenu-v9.0.0.fabric.mod.json"};
  for (const char* f : files) writeJar(dir / (std::string(f) + ".jar"), dataFile(std::string("mods/") + f));
  ModReport r = report();
  ASSERT_EQ(r.Mods.size(), 4u);
  std::set<std::string> ids;
  for (const auto& n : r.Mods) ids.insert(n.ID);
  EXPECT_EQ(ids, (std::set<std::string>{"iris", "sodium", "lithium", "modmenu"}));
  const ModNode& iris = r.Mods[0];
  EXPECT_EQ(iris.Name, "Iris");
  EXPECT_EQ(iris.Depends["sodium"], Json::array({"0.5.9", "0.5.11"}));
  // iris needs sodium (present): no missing entry for it, an edge instead.
  for (const auto& m : r.Missing) EXPECT_NE(m.DependsOn, "sodium");
  // sodium breaks iris below 1.8.7: versions are not compared, iris is there.
  bool sodiumBreaksIris = false;
  for (const auto& c : r.Conflicts) sodiumBreaksIris |= c.Mod == "Sodium" && c.Breaks == "iris";
  EXPECT_TRUE(sodiumBreaksIris);
  // modmenu's Fabric API modules are absent.
  size_t modmenuMissing = 0;
  for (const auto& m : r.Missing) modmenuMissing += m.Mod == "Mod Menu";
  EXPECT_EQ(modmenuMissing, 4u);
  EXPECT_TRUE(r.Cycles.empty());
}

TEST_F(ModGraph, MissingConflictsAndWhichArchivesCount) {
  writeJar(dir / "a.jar", meta("a", {{"minecraft", "*"}, {"fabricloader", "*"}, {"fabric-api", "*"}, {"b", ">=99"}}));
  writeJar(dir / "B.JAR", meta("b", Json::object(), {{"c", "*"}, {"b", "*"}}));
  writeJar(dir / "c.jar.disabled", meta("c", Json::object()));
  writeJar(dir / "noname.jar", meta("noname", {{"c", "*"}}));
  writeJar(dir / "listdep.jar", meta("listdep", {{"x", Json::array({"1", "2"})}}));
  writeJar(dir / "numdep.jar", meta("numdep", {{"x", 3}}));  // does not decode: left out
  writeJar(dir / "badjson.jar", "{not json");
  writeJar(dir / "idnum.jar", R"({"id": 5})");
  std::ofstream(dir / "notzip.jar") << "plain text";
  std::ofstream(dir / "readme.txt") << "x";
  std::ofstream(dir / "nometa.jar", std::ios::binary) << fakeworld::Game::makeJar({{"x.class", "x"}});
  fs::create_directories(dir / "folder.jar");

  ModReport r = report();
  std::vector<std::string> files;
  for (const auto& n : r.Mods) files.push_back(n.File);
  EXPECT_EQ(files, (std::vector<std::string>{"B.JAR", "a.jar", "listdep.jar", "noname.jar"}));
  std::vector<std::pair<std::string, std::string>> missing;
  for (const auto& m : r.Missing) missing.emplace_back(m.Mod, m.DependsOn);
  EXPECT_EQ(missing,
            (std::vector<std::pair<std::string, std::string>>{{"a", "fabric-api"}, {"listdep", "x"}, {"noname", "c"}}));
  std::vector<std::pair<std::string, std::string>> conflicts;
  for (const auto& c : r.Conflicts) conflicts.emplace_back(c.Mod, c.Breaks);
  // b names itself in "breaks"; c is disabled, so not present.
  EXPECT_EQ(conflicts, (std::vector<std::pair<std::string, std::string>>{{"b", "b"}}));

  Json j = modReportJson(r);
  EXPECT_TRUE(j["mods"][0]["breaks"].is_object());
  EXPECT_TRUE(j["mods"][2]["breaks"].is_null());
}

TEST_F(ModGraph, CyclesAsTheWalkRecordsThem) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::vector<std::string>>> mods;  // id, depends (file order = id order)
    std::vector<std::vector<std::string>> cycles;
  } cases[] = {
      {"three", {{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}}, {{"a", "c", "b", "a"}}},
      {"self", {{"a", {"a"}}}, {{"a", "a"}}},
      {"pair", {{"a", {"b"}}, {"b", {"a"}}}, {{"a", "b", "a"}}},
      {"none", {{"a", {"b", "c"}}, {"b", {"c"}}, {"c", {}}}, {}},
      {"two back edges", {{"a", {"b"}}, {"b", {"a", "c"}}, {"c", {"a"}}}, {{"a", "b", "a"}, {"a", "c", "b", "a"}}},
  };
  for (const auto& c : cases) {
    std::vector<ModNode> nodes;
    for (const auto& [id, deps] : c.mods) {
      Json d = Json::object();
      for (const auto& dep : deps) d[dep] = "*";
      nodes.push_back(ModNode{id + ".jar", id, id, "", d, nullptr});
    }
    ModReport r = buildModReport(nodes);
    EXPECT_EQ(r.Cycles, c.cycles) << c.name;
    EXPECT_TRUE(r.Missing.empty()) << c.name;
  }
}

TEST_F(ModGraph, EmptyOrMissingFolderGivesEmptyArrays) {
  Json want{
      {"mods", Json::array()}, {"missing", Json::array()}, {"conflicts", Json::array()}, {"cycles", Json::array()}};
  EXPECT_EQ(modReportJson(buildModReport(readModNodes((dir / "nope").string()))), want);
  EXPECT_EQ(modReportJson(report()), want);
}

TEST(ModMeta, ReadFabricMetaErrorsAndDefaults) {
  auto dir = testsupport::makeTempDir("modmeta");
  fs::create_directories(dir);
  writeJar(dir / "a.jar", meta("a", Json::object()));
  auto m = readFabricMeta((dir / "a.jar").string());
  ASSERT_TRUE(m.ok() && m->has_value());
  EXPECT_EQ((*m)->Name, "a");  // name defaults to the id
  std::ofstream(dir / "nometa.jar", std::ios::binary) << fakeworld::Game::makeJar({{"sub/fabric.mod.json", "{}"}});
  EXPECT_FALSE(readFabricMeta((dir / "nometa.jar").string()).ok());  // only the root entry counts
  EXPECT_FALSE(readFabricMeta((dir / "missing.jar").string()).ok());
  // A huge metadata entry (a bomb in disguise) is not inflated whole.
  writeJar(dir / "huge.jar", std::string(2 << 20, ' '));
  EXPECT_FALSE(readFabricMeta((dir / "huge.jar").string()).ok());
  fs::remove_all(dir);
}

}  // namespace
