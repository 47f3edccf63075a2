// Rules, merge and maven paths for both host profiles.
#include <gtest/gtest.h>

#include "versions/descriptor.h"

namespace {

// An empty name or architecture sets no condition, so osRule("allow", "", "X64") applies to both
// profiles.
Rule osRule(const char* action, const char* name = "", const char* arch = "") {
  Rule r;
  r.Action = action;
  r.OS.Name = name;
  r.OS.Arch = arch;
  return r;
}

// The action is fixed to allow; a test that needs another one changes it afterwards.
Rule featureRule(const char* feature, bool value) {
  Rule r;
  r.Action = "allow";
  r.Features[feature] = value;
  return r;
}

// Both expected results sit in one row, so each rule list is always judged for both hosts.
struct RulesCase {
  const char* what;
  std::vector<Rule> rules;
  bool windows, onLinux;
};

TEST(Rules, AllowOrForbidPerHostProfile) {
  // An empty list allows, but a list in which nothing matches forbids. Otherwise the last match
  // wins: for Windows, disallow, allow windows, allow linux ends at the second rule, as the third
  // does not match.
  const RulesCase cases[] = {
      {"empty list allows", {}, true, true},
      {"allow then disallow windows", {osRule("allow"), osRule("disallow", "windows")}, false, true},
      {"allow osx only: no rule matches", {osRule("allow", "osx")}, false, false},
      {"allow linux only", {osRule("allow", "linux")}, false, true},
      {"name compared without case", {osRule("allow", "Windows")}, true, false},
      {"x86 arch never matches", {osRule("allow", "Windows", "x86")}, false, false},
      {"X64 arch matches", {osRule("allow", "", "X64")}, true, true},
      {"unknown action forbids", {osRule("permit")}, false, false},
      {"last matching rule decides",
       {osRule("disallow"), osRule("allow", "windows"), osRule("allow", "linux")},
       true,
       true},
      {"feature rule without features", {featureRule("is_demo_user", true)}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rulesAllow(c.rules, windowsProfile()), c.windows) << c.what;
    EXPECT_EQ(rulesAllow(c.rules, linuxProfile()), c.onLinux) << c.what;
  }
}

TEST(Rules, FeaturesCompareGivenValueWithAbsentAsNo) {
  Features none;
  Features demo{{"is_demo_user", true}};
  Features notDemo{{"is_demo_user", false}};
  // No feature set at all and an empty set must behave alike: the feature counts as off.
  EXPECT_FALSE(ruleMatches(featureRule("is_demo_user", true), nullptr, linuxProfile()));
  EXPECT_FALSE(ruleMatches(featureRule("is_demo_user", true), &none, linuxProfile()));
  EXPECT_TRUE(ruleMatches(featureRule("is_demo_user", true), &demo, linuxProfile()));
  // A rule that asks for false matches when the feature is absent, not only when it is set to
  // false.
  EXPECT_TRUE(ruleMatches(featureRule("is_demo_user", false), &none, linuxProfile()));
  EXPECT_TRUE(ruleMatches(featureRule("is_demo_user", false), &notDemo, linuxProfile()));
  // Action plays no part in matching.
  Rule disallow = featureRule("is_demo_user", true);
  disallow.Action = "disallow";
  EXPECT_TRUE(ruleMatches(disallow, &demo, windowsProfile()));
}

TEST(MavenRelPath, CoordinatesToPathsPerSeparator) {
  // Only group, artifact and version form the path, and dots become separators in the group alone,
  // so 9.6 stays whole. A fourth part is dropped, "@zip" stays in the version, and fewer than
  // three parts give an empty path.
  struct Case {
    const char* coord;
    const char* windows;
    const char* onLinux;
  } cases[] = {
      {"org.ow2.asm:asm:9.6", "org\\ow2\\asm\\asm\\9.6\\asm-9.6.jar", "org/ow2/asm/asm/9.6/asm-9.6.jar"},
      {"a.b:c:1:natives-windows", "a\\b\\c\\1\\c-1.jar", "a/b/c/1/c-1.jar"},
      {"g:a:1.0@zip", "g\\a\\1.0@zip\\a-1.0@zip.jar", "g/a/1.0@zip/a-1.0@zip.jar"},
      {"only:two", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mavenRelPath(c.coord, windowsProfile()), c.windows) << c.coord;
    EXPECT_EQ(mavenRelPath(c.coord, linuxProfile()), c.onLinux) << c.coord;
  }
}

TEST(NativesClassifier, HostKeyWithArchReplaced) {
  Library lib;
  // The placeholder is filled with 64 for Windows; a value without it is returned unchanged.
  lib.Natives = {{"windows", "natives-windows-${arch}"}, {"linux", "natives-linux"}};
  EXPECT_EQ(nativesClassifier(lib, windowsProfile()), "natives-windows-64");
  EXPECT_EQ(nativesClassifier(lib, linuxProfile()), "natives-linux");
  // No key for the host gives an empty string, meaning no natives to fetch.
  lib.Natives = {{"osx", "natives-osx"}};
  EXPECT_EQ(nativesClassifier(lib, linuxProfile()), "");
}

// The merge tests use the URL as a mark that shows which side an entry came from.
Library lib(const char* name, const char* url = "") {
  Library l;
  l.Name = name;
  l.URL = url;
  return l;
}

Argument plain(const char* text) {
  Argument a;
  a.Text = text;
  return a;
}

TEST(MergeDetail, ChildCompletedFromParentFieldByField) {
  // The parent fills nearly every field, so what the child lacks afterwards was left out by the
  // merge and not by the setup.
  VersionDetail parent;
  parent.ID = "1.20.1";
  parent.Type = "release";
  parent.MainClass = "net.minecraft.client.main.Main";
  parent.Assets = "5";
  parent.AssetIndex.ID = "5";
  parent.AssetIndex.URL = "http://x/5.json";
  parent.Downloads.Client.URL = "http://x/client.jar";
  parent.Downloads.Server.URL = "http://x/server.jar";
  parent.JavaVersion = {"java-runtime-gamma", 17};
  parent.Arguments.Game = {plain("--username")};
  parent.Arguments.Jvm = {plain("-cp"), plain("${classpath}")};
  parent.ReleaseTime = "2023-06-12";
  parent.ComplianceLevel = 1;
  parent.Logging = Json{{"client", {{"argument", "-Dlog4j=${path}"}}}};

  // Only identity, inheritance and the game arguments are set. Everything else the child has after
  // the merge must be inherited.
  VersionDetail child;
  child.ID = "fabric";
  child.Type = "fabric";
  child.InheritsFrom = "1.20.1";
  child.Arguments.Game = {plain("--own")};
  // The child is changed in place; the parent serves as the source for the comparisons.
  mergeDetail(child, parent);

  EXPECT_EQ(child.ID, "fabric");
  EXPECT_EQ(child.Type, "fabric");
  EXPECT_EQ(child.InheritsFrom, "1.20.1");
  EXPECT_EQ(child.MainClass, parent.MainClass);
  EXPECT_EQ(child.Assets, "5");
  EXPECT_EQ(child.AssetIndex.URL, "http://x/5.json");
  EXPECT_EQ(child.Downloads.Client.URL, "http://x/client.jar");
  // Downloads are not taken as a block: the client entry is inherited, the server entry is not.
  EXPECT_EQ(child.Downloads.Server.URL, "");
  EXPECT_EQ(child.JavaVersion.MajorVersion, 17);
  ASSERT_EQ(child.Arguments.Game.size(), 1u);  // replaced, never concatenated
  EXPECT_EQ(child.Arguments.Game[0].Text, "--own");
  // The child had no JVM arguments, so it takes the parent's whole list. Game and JVM lists are
  // decided separately.
  EXPECT_EQ(child.Arguments.Jvm.size(), 2u);
  // The release time and compliance level stay at their defaults, although the parent has both.
  EXPECT_EQ(child.ReleaseTime, "");
  EXPECT_EQ(child.ComplianceLevel, 0);
  EXPECT_EQ(child.Logging, parent.Logging);
}

// The opposite case: both sides have a value, and the parent's must leave no trace.
TEST(MergeDetail, ChildValuesWinAndJvmListIsNotExtended) {
  VersionDetail parent;
  parent.MainClass = "parent.Main";
  parent.JavaVersion = {"java-runtime-gamma", 17};
  parent.Arguments.Jvm = {plain("-Dparent")};
  VersionDetail child;
  child.MainClass = "child.Main";
  child.JavaVersion = {"jre-legacy", 8};
  child.Arguments.Jvm = {plain("-Dchild")};
  mergeDetail(child, parent);
  EXPECT_EQ(child.MainClass, "child.Main");
  // The Java requirement follows the child, so 8 must not be raised to the parent's 17.
  EXPECT_EQ(child.JavaVersion.MajorVersion, 8);
  ASSERT_EQ(child.Arguments.Jvm.size(), 1u);
  EXPECT_EQ(child.Arguments.Jvm[0].Text, "-Dchild");
}

TEST(MergeDetail, LibrariesSameNameTakeParentEntryAtChildPosition) {
  VersionDetail parent;
  // Names are matched with their version: asm 9.6 meets the child's entry, while asm 9.5 counts as
  // another library and is kept beside it.
  parent.Libraries = {lib("org.ow2.asm:asm:9.6", "parent"), lib("com.google:guava:31"), lib("org.ow2.asm:asm:9.5")};
  VersionDetail child;
  child.Libraries = {lib("net.fabricmc:loader:0.14"), lib("org.ow2.asm:asm:9.6", "child")};
  mergeDetail(child, parent);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& l : child.Libraries) got.emplace_back(l.Name, l.URL);
  // The child's order comes first, with loader and then asm 9.6, whose content is now the
  // parent's. The parent's remaining entries follow in their own order, guava before asm 9.5.
  std::vector<std::pair<std::string, std::string>> want{{"net.fabricmc:loader:0.14", ""},
                                                        {"org.ow2.asm:asm:9.6", "parent"},
                                                        {"com.google:guava:31", ""},
                                                        {"org.ow2.asm:asm:9.5", ""}};
  // Order is part of the check, not just the set of names.
  EXPECT_EQ(got, want);
}

}  // namespace
