// The installed list, the completeness check, inheritance at launch and the
// repair pass.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/digest.h"
#include "base/strings.h"
#include "fakeworld/game.h"
#include "versions/descriptor.h"
#include "versions/heal.h"
#include "versions/installed.h"
#include "world_fixture.h"

namespace {

namespace fs = std::filesystem;

// Version folders are written straight to disk, so these tests control exactly what is present or
// absent without an install.
class Installed : public VersionsWorld {
 protected:
  // With jar false the folder holds only its descriptor, as for a version that borrows its
  // parent's jar.
  void writeVersion(const std::string& id, const Json& d, bool jar = true) {
    put(gamePath("versions/" + id + "/" + id + ".json"), d.dump());
    // The content is three bytes long, which is the sizeJar of 3 expected by the list test.
    if (jar) put(gamePath("versions/" + id + "/" + id + ".jar"), "jar");
  }
};

TEST_F(Installed, ListsFoldersHoldingTheirDescriptorInNameOrder) {
  // "b" is written before "a", so the order of the result cannot come from the order of creation.
  writeVersion("b", Json{{"type", "release"}, {"javaVersion", {{"component", "gamma"}, {"majorVersion", 17}}}});
  writeVersion("a", Json{{"id", 5}}, false);  // does not decode: no type
  // None of the next three may be listed: a folder without a descriptor, a file directly under
  // versions, and a folder whose JSON has another name.
  fs::create_directories(gamePath("versions/1.20.1"));
  put(gamePath("versions/x.json"), "{}");
  put(gamePath("versions/c/other.json"), "{}");
  Json rows = installedVersions(*app);
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  EXPECT_EQ(rows[0]["id"], "a");
  // A descriptor that does not decode still gives a row. Fields that cannot be known, such as the
  // type, are left out rather than filled with blanks.
  EXPECT_FALSE(rows[0].contains("type"));
  EXPECT_FALSE(rows[0].contains("sizeJar"));
  EXPECT_EQ(rows[1]["id"], "b");
  EXPECT_EQ(rows[1]["javaMajor"], 17);
  EXPECT_EQ(rows[1]["sizeJar"], 3);
  EXPECT_EQ(rows[1]["installed"], true);
}

TEST_F(Installed, RequestIdsNameOnePlainFolder) {
  put(gamePath("secret/secret.json"), R"({"id": "secret"})");
  // Parent steps, the current folder and both separators are tried. The backslash counts on Linux
  // too, where it would be legal in a name.
  for (const char* id : {"../secret", "..", ".", "a/b", "a\\b"}) {
    auto d = readVersionJSON(*app, id);
    ASSERT_FALSE(d.ok()) << id;
    // The answer is the one for a version that is not installed, so it does not tell that the id
    // was malformed.
    EXPECT_EQ(d.msg(), strf("版本 %s 未安装", id));
  }
}

Json library(const std::string& name, const std::string& path, Json extra = Json::object()) {
  Json l{{"name", name}};
  // With an empty path there is no download block, so code under test has to derive the path from
  // the name.
  if (!path.empty()) l["downloads"]["artifact"] = {{"path", path}, {"url", "http://x/" + path}};
  // Extra keys are applied last and replace a key of the same name, "downloads" included.
  for (auto& [k, v] : extra.items()) l[k] = v;
  return l;
}

TEST_F(Installed, MissingFilesTableForEitherProfile) {
  Json osx = library("a:osx:1", "a/osx.jar");
  // The only rule allows macOS, so neither tested profile needs this jar and it must never be
  // reported.
  osx["rules"] = Json::parse(R"([{"action": "allow", "os": {"name": "osx"}}])");
  Json nat = library("a:nat:1", "");
  // For Windows ${arch} becomes 64, giving the key natives-windows-64 and with it a/nat-win64.jar.
  nat["natives"] = Json{{"linux", "natives-linux"}, {"windows", "natives-windows-${arch}"}};
  nat["downloads"]["classifiers"]["natives-linux"] = Json{{"path", "a/nat-linux.jar"}};
  nat["downloads"]["classifiers"]["natives-windows-64"] = Json{{"path", "a/nat-win64.jar"}};
  Json d{{"id", "v"}, {"assetIndex", {{"id", "idx"}}}};
  d["libraries"] = Json::array({library("a:present:1", "a/present.jar"), library("a:absent:1", "a/absent.jar"), osx,
                                library("g.h:maven:2", ""), nat});
  // Only these two files exist. The Linux natives are present and the Windows ones absent, so the
  // two profiles must give different lists.
  put(gamePath("libraries/a/present.jar"), "x");
  put(gamePath("libraries/a/nat-linux.jar"), "x");
  auto detail = decodeVersionDetail(d);
  ASSERT_TRUE(detail.ok()) << detail.msg();
  std::string libs = gamePath("libraries"), assets = gamePath("assets"), vdir = gamePath("versions/v");
  // The natives-only library has no plain jar to look for.
  EXPECT_EQ(checkVersionMissing(*detail, libs, vdir, assets, linuxProfile()),
            (std::vector<std::string>{"v.jar", "libraries/a/absent.jar", "libraries/g/h/maven/2/maven-2.jar",
                                      "assets/indexes/idx.json"}));
  // The path derived from g.h:maven:2 uses the profile's backslashes, while paths stated in the
  // descriptor keep their slashes. Both profiles can be tested on one host because the profile is
  // a parameter.
  EXPECT_EQ(checkVersionMissing(*detail, libs, vdir, assets, windowsProfile()),
            (std::vector<std::string>{"v.jar", "libraries/a/absent.jar", "libraries/g\\h\\maven\\2\\maven-2.jar",
                                      "libraries/a/nat-win64.jar", "assets/indexes/idx.json"}));
}

TEST_F(Installed, InheritingVersionResolvesWithItsInstalledParent) {
  writeVersion("base", Json{{"id", "base"},
                            {"mainClass", "base.Main"},
                            {"libraries", {library("p:lib:1", "p/lib.jar")}},
                            {"logging", {{"client", {{"file", {{"id", "log.xml"}}}}}}}});
  // The child has no main class, logging or jar of its own, so each of these can only come from
  // the parent.
  writeVersion("loader",
               Json{{"id", "loader"}, {"inheritsFrom", "base"}, {"libraries", {library("l:lib:1", "l/lib.jar")}}},
               false);
  put(gamePath("libraries/p/lib.jar"), "x");
  put(gamePath("libraries/l/lib.jar"), "x");
  auto rv = resolveInstalledVersion(*app, "loader");
  ASSERT_TRUE(rv.ok()) << rv.msg();
  EXPECT_EQ(rv->Detail.ID, "loader");
  EXPECT_EQ(rv->Detail.MainClass, "base.Main");
  // One library of its own and one inherited.
  EXPECT_EQ(rv->Detail.Libraries.size(), 2u);
  EXPECT_EQ(rv->ClientJar, gamePath("versions/base/base.jar"));
  EXPECT_TRUE(clientLogging(rv->Detail).present());
  EXPECT_TRUE(resolvedMissingFiles(*app, *rv).empty());

  // Losing the parent is not an error of resolving: the result names it in MissingParent, and the
  // missing files then start with the parent's descriptor. The parent's library is not listed, as
  // nothing installed mentions it any more.
  fs::remove_all(gamePath("versions/base"));
  rv = resolveInstalledVersion(*app, "loader");
  ASSERT_TRUE(rv.ok());
  EXPECT_EQ(rv->MissingParent, "base");
  EXPECT_EQ(resolvedMissingFiles(*app, *rv), (std::vector<std::string>{"versions/base/base.json", "base.jar"}));
}

TEST_F(Installed, RepairRefetchesDamagedLibrariesAndFlagsBrokenMods) {
  // No generated versions, so the libraries and mods set up here are all that the repair finds.
  auto& g = game([] {
    fakeworld::GameOptions o;
    o.releases = 0;
    o.snapshots = 0;
    return o;
  }());
  Json good = g.addLibrary("com.ok:good:1");
  Json damaged = g.addLibrary("com.ok:damaged:1");
  // This jar is absent and has no URL, so it can only end as failed.
  Json noAddress = library("com.none:lost:1", "com/none/lost.jar");
  noAddress["downloads"]["artifact"]["url"] = "";
  noAddress["downloads"]["artifact"]["sha1"] = std::string(40, 'a');
  // It has no plain artifact, so it does not add to the checked count.
  Json natives = library("com.n:natives:1", "", {{"natives", {{"linux", "natives-linux"}}}});
  Json d{{"id", "v"}, {"libraries", {good, damaged, noAddress, natives}}};
  writeVersion("v", d);
  // The second version shares the good library, which is counted once for each version: 3 + 1 = 4.
  writeVersion("w", Json{{"id", "w"}, {"libraries", {good}}});
  std::string goodPath = gamePath("libraries/" + good["downloads"]["artifact"]["path"].get<std::string>());
  std::string damagedPath = gamePath("libraries/" + damaged["downloads"]["artifact"]["path"].get<std::string>());
  // The exact served bytes make the digest match, so this file must be left alone.
  put(goodPath, g.fileBytes("/" + good["downloads"]["artifact"]["path"].get<std::string>()));
  put(damagedPath, "wrong bytes");
  // Of the five entries only two are reported: the empty a.jar and the unreadable D.JAR, whose
  // upper-case ending still counts. The disabled mod, the working jar and the folder named c.jar
  // are not.
  put(gamePath("mods/a.jar"), "");
  put(gamePath("mods/D.JAR"), "not a zip");
  put(gamePath("mods/b.jar.disabled"), "");
  put(gamePath("mods/ok.jar"), fakeworld::Game::makeJar({{"fabric.mod.json", "{}"}}));
  fs::create_directories(gamePath("mods/c.jar"));

  Json report = healAll(*app);
  EXPECT_EQ(report["checked"], 4 + 2) << report.dump();  // v: 3 libraries, w: 1; two damaged mods
  EXPECT_EQ(report["repaired"], 1);
  EXPECT_EQ(report["failed"], 1);
  EXPECT_EQ(report["damaged"], 2);
  // The counter alone would not prove a repair, so the new content is checked against the digest.
  EXPECT_EQ(sha1Hex(slurp(damagedPath)), damaged["downloads"]["artifact"]["sha1"]);
  // Only files with a problem get an item. Libraries come before mods, and D.JAR before a.jar,
  // since upper-case letters sort first by byte value.
  Json want = Json::array(
      {{{"file", damaged["downloads"]["artifact"]["path"]}, {"status", "repaired"}, {"detail", "已重新下载"}},
       {{"file", "com/none/lost.jar"}, {"status", "failed"}, {"detail", "无下载地址"}},
       {{"file", "D.JAR"}, {"status", "damaged"}, {"detail", "无法打开，可能已损坏"}},
       {{"file", "a.jar"}, {"status", "damaged"}, {"detail", "零字节文件"}}});
  EXPECT_EQ(report["items"], want);
}

}  // namespace
