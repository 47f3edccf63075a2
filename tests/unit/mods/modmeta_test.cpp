// Forge and NeoForge mod metadata: the TOML they are written in, the real
// files mods ship, and the dependency report over archives that carry them.
#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "fakeworld/game.h"
#include "mods/modgraph.h"
#include "mods/toml.h"
#include "support/launcher.h"

namespace {

namespace fs = std::filesystem;

// Reads a fixture by its path in the source tree, so the tests do not depend on the folder they
// are started from.
std::string metaFile(const std::string& name) {
  return readFile(std::string(TOVRA_SOURCE_DIR) + "/tests/data/mods-meta/" + name).value();
}

TEST(Toml, Grammar) {
  // The raw literal hands backslashes to the parser untouched. In "multi" the newline after the
  // opening quotes is dropped, and the trailing backslash eats the line break and the indent,
  // giving "one two". In "raw" four quotes end the text: the first is content, the other three
  // close it. [list.sub] attaches to the last [[list]] element, so m lands beside n = 2.
  auto doc = parseToml(R"(# a comment
title = "x\ty \u00e9" # after a value
'literal key' = 'C:\path'
a.b.c = 1_000
hex = 0xff
neg = -3.5e1
yes = true
when = 1979-05-27T07:32:00Z
day = 1979-05-27 07:32:00
multi = """
one \
   two"""
raw = '''
line''''
arr = [ 1, [2, "three"], # nested
  { x = 1, "y.z" = false }, ]
[table."quoted.key"]
k = "v"
[[list]]
n = 1
[[list]]
n = 2
[list.sub]
m = 3
)");
  ASSERT_TRUE(doc.ok()) << doc.msg();
  // Numbers arrive in plain form, 1_000 as 1000 and 0xff as 255, while dates stay strings exactly
  // as they were written.
  Json want = Json::parse(R"({"title": "x\ty é", "literal key": "C:\\path", "a": {"b": {"c": 1000}}, "hex": 255,
    "neg": -35.0, "yes": true, "when": "1979-05-27T07:32:00Z", "day": "1979-05-27 07:32:00", "multi": "one two",
    "raw": "line'", "arr": [1, [2, "three"], {"x": 1, "y.z": false}], "table": {"quoted.key": {"k": "v"}},
    "list": [{"n": 1}, {"n": 2, "sub": {"m": 3}}]})");
  // Comparing whole documents also catches keys the parser might add, which checks on single
  // values would miss.
  EXPECT_EQ(*doc, want);

  struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"a = \"open\n", "TOML 第 1 行：字符串没有结束"},      {"a = 1\na = 2\n", "TOML 第 2 行：重复的键：a"},
      {"a = [1 2]\n", "TOML 第 1 行：数组元素之间缺少逗号"}, {"[t\nk = 1\n", "TOML 第 1 行：表头缺少 ]"},
      {"a = 1 b = 2\n", "TOML 第 1 行：值后有多余内容"},     {"a = nope\n", "TOML 第 1 行：无法识别的值：nope"},
      {"a = 1\n[a]\n", "TOML 第 2 行：表与已有的值同名：a"}, {"a = \"\\q\"\n", "TOML 第 1 行：无效的转义"},
  };
  for (const auto& b : bad) {
    auto r = parseToml(b.text);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_EQ(r.msg(), b.error) << b.text;
  }
  // Nesting is bounded.
  EXPECT_FALSE(parseToml("a = " + std::string(200, '[') + std::string(200, ']')).ok());
}

TEST(ModsToml, RealFilesOfForgeAndNeoForge) {
  struct {
    const char* file;
    const char* id;
    const char* name;
  } cases[] = {
      {"appleskin-1.16-forge.mods.toml", "appleskin", "AppleSkin"},
      {"appleskin-1.20.1-forge.mods.toml", "appleskin", "AppleSkin"},
      {"appleskin-1.20.4-neoforge.mods.toml", "appleskin", "AppleSkin"},
      {"ferritecore-1.19.4-forge.mods.toml", "ferritecore", "Ferrite Core"},
      {"ferritecore-1.20.5-neoforge.neoforge.mods.toml", "ferritecore", "Ferrite Core"},
      {"ferritecore-1.21-neoforge.template.neoforge.mods.toml", "ferritecore", "Ferrite Core"},
      {"jei-mc1.14-from-jar.mods.toml", "jei", "Just Enough Items"},
  };
  for (const auto& c : cases) {
    auto doc = parseToml(metaFile(c.file));
    ASSERT_TRUE(doc.ok()) << c.file << ": " << doc.msg();
    // The second argument is the version of the jar around the file; it is used where the metadata
    // holds the jar version placeholder.
    auto m = decodeModsToml(*doc, "9.9");
    ASSERT_TRUE(m) << c.file;
    EXPECT_EQ(m->ID, c.id);
    EXPECT_EQ(m->Name, c.name);
    // Their only dependencies are the loader and the game.
    EXPECT_TRUE(m->Depends.is_null()) << c.file << " " << m->Depends.dump();
  }
  auto jei = decodeModsToml(parseToml(metaFile("jei-mc1.14-from-jar.mods.toml")).value(), "6.0.0.2");
  EXPECT_EQ(jei->Version, "6.0.0.2");  // "${file.jarVersion}"
  auto tmpl = decodeModsToml(parseToml(metaFile("ferritecore-1.21-neoforge.template.neoforge.mods.toml")).value(), "");
  // Only the jar version placeholder is substituted. Another one, such as this, comes through
  // literally.
  EXPECT_EQ(tmpl->Version, "${version}");

  // mcmod.info is JSON and its decoder gets no jar version, so version text is kept as written,
  // even "0.8_for_1,8" with its comma.
  for (const auto& [file, id, name, version] :
       {std::tuple{"appleskin-1.12.mcmod.info", "appleskin", "AppleSkin", "${version}"},
        std::tuple{"soundfilters-0.8-mc1.8.mcmod.info", "soundfilters", "Sound Filters", "0.8_for_1,8"}}) {
    auto m = decodeMcmodInfo(Json::parse(metaFile(file)));
    ASSERT_TRUE(m) << file;
    EXPECT_EQ(m->ID, id);
    EXPECT_EQ(m->Name, name);
    EXPECT_EQ(m->Version, version);
  }
}

TEST(ModsToml, DependencyKinds) {
  // The x delimiter is needed because "[0.6,)" contains a parenthesis followed by a quote, which
  // would end a plain raw literal.
  auto doc = parseToml(R"x(
[[mods]]
modId = "create"
[[dependencies.create]]
modId = "flywheel"
mandatory = true
versionRange = "[0.6,)"
[[dependencies.create]]
modId = "jei"
mandatory = false
[[dependencies.create]]
modId = "curios"
type = "optional"
[[dependencies.create]]
modId = "optifine"
type = "incompatible"
versionRange = "*"
[[dependencies.create]]
modId = "registrate"
[[dependencies.other]]
modId = "never"
)x");
  ASSERT_TRUE(doc.ok()) << doc.msg();
  auto m = decodeModsToml(*doc, "");
  ASSERT_TRUE(m);
  // The entry has no displayName, so the id serves as the name.
  EXPECT_EQ(m->Name, "create");
  // With neither "mandatory" nor "type" a dependency counts as required, and without a range it
  // accepts "*": hence registrate. The optional jei and curios are left out, and so is "never",
  // which is listed under another mod's id.
  EXPECT_EQ(m->Depends, (Json{{"flywheel", "[0.6,)"}, {"registrate", "*"}}));
  EXPECT_EQ(m->Breaks, (Json{{"optifine", "*"}}));
  // Without a mod there is nothing to describe, and an entry without modId cannot be referred to
  // by others, so both decode to nothing.
  EXPECT_FALSE(decodeModsToml(Json::parse(R"({"mods": []})"), ""));
  EXPECT_FALSE(decodeModsToml(Json::parse(R"({"mods": [{"displayName": "no id"}]})"), ""));

  auto old = decodeMcmodInfo(Json::parse(
      R"x({"modListVersion": 2, "modList": [{"modid": "ic2", "requiredMods": ["Forge@[10.13,)", "buildcraft@[6,)", "cofh"]}]})x"));
  ASSERT_TRUE(old);
  // The text splits at "@" into id and range, and a bare id such as cofh gets "*". Forge is the
  // loader, not a mod, so it is dropped.
  EXPECT_EQ(old->Depends, (Json{{"buildcraft", "[6,)"}, {"cofh", "*"}}));
}

TEST(ModsToml, ForgeModsInTheDependencyReport) {
  auto dir = testsupport::makeTempDir("forgemods");
  fs::create_directories(dir);
  // The archives share one manifest with version 2.1.0; the metadata entry and its text are what
  // differ between them.
  auto jar = [&](const std::string& name, const std::string& entry, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the folder is read.
    std::ofstream(dir / name, std::ios::binary) << fakeworld::Game::makeJar(
        {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nImplementation-Version: 2.1.0\r\n\r\n"},
         {"a/B.class", std::string(200, 'c')},
         {entry, text}});
  };
  jar("create.jar", "META-INF/mods.toml", R"([[mods]]
modId="create"
displayName="Create"
version="${file.jarVersion}"
[[dependencies.create]]
modId="flywheel"
mandatory=true
[[dependencies.create]]
modId="optifine"
type="incompatible")");
  jar("optifine.jar", "META-INF/neoforge.mods.toml", "[[mods]]\nmodId=\"optifine\"\nversion=\"HD_U\"\n");
  // Here the mod list is the top-level array itself, without the "modList" wrapper.
  jar("ic2.jar", "mcmod.info", R"([{"modid": "ic2", "name": "IndustrialCraft 2", "requiredMods": ["create"]}])");
  // The table header lacks a bracket, so this file does not parse.
  jar("broken.jar", "META-INF/mods.toml", "[[mods]\nmodId=");
  ModReport r = buildModReport(readModNodes(dir.string()));
  // Four jars give three mods: the broken one is passed over and does not spoil the report for the
  // others.
  ASSERT_EQ(r.Mods.size(), 3u);
  EXPECT_EQ(r.Mods[0].Name, "Create");
  EXPECT_EQ(r.Mods[0].Version, "2.1.0");
  // Mods come in the order Create, IndustrialCraft 2, optifine, whatever order the jars were
  // written in.
  EXPECT_EQ(r.Mods[2].Version, "HD_U");
  // ic2's need for "create" is met by create.jar, and an incompatible mod is never a missing one,
  // so flywheel alone remains.
  ASSERT_EQ(r.Missing.size(), 1u);
  EXPECT_EQ(r.Missing[0].Mod, "Create");
  EXPECT_EQ(r.Missing[0].DependsOn, "flywheel");
  // The incompatibility counts because optifine.jar is present, although its metadata comes from
  // the NeoForge file and Create's from the Forge one.
  ASSERT_EQ(r.Conflicts.size(), 1u);
  EXPECT_EQ(r.Conflicts[0].Breaks, "optifine");
  EXPECT_EQ(modReportJson(r)["mods"][1]["version"], "");
  fs::remove_all(dir);
}

}  // namespace
