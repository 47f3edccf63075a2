// Forge and NeoForge installers read without running: the real documents of
// every generation, the processors' arguments, coordinates and the launch
// forms of the versions they create.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/files.h"
#include "base/strings.h"
#include "launch/command.h"
#include "loaders/forgeprofile.h"

namespace {

Json dataJson(const std::string& rel) {
  return Json::parse(readFile(std::string(TOVRA_SOURCE_DIR) + "/tests/data/" + rel).value());
}

// Absolute as the safe join makes them (a drive in front on Windows).
const std::string kLib = fs::absolute("/game/libraries").lexically_normal().make_preferred().string();
// Neither folder has to exist: the expected paths are built and compared as text.
const std::string kTmp = fs::absolute("/tmp/install").lexically_normal().make_preferred().string();

// The context a client install builds: data map resolved, built-ins added.
ProcessorContext contextFor(const InstallProfile& p) {
  ProcessorContext ctx{kLib, kTmp, {}};
  // Each value is resolved against the context as filled so far. The built-ins are assigned after
  // this loop, so they win over a data entry of the same name.
  for (const auto& [k, v] : p.Data) ctx.vars[k] = resolveDataValue(v, ctx).value();
  ctx.vars["SIDE"] = "client";
  ctx.vars["MINECRAFT_JAR"] = "/tmp/install/game.jar";
  ctx.vars["MINECRAFT_VERSION"] = p.Minecraft;
  ctx.vars["ROOT"] = "/game";
  ctx.vars["INSTALLER"] = "/tmp/install/installer.jar";
  ctx.vars["LIBRARY_DIR"] = kLib;
  return ctx;
}

TEST(InstallProfile, RealDocumentsOfEveryGeneration) {
  struct Case {
    std::string file;
    InstallerKind kind;
    std::string mc, id;
    // The numbers are sizes, except that outputs is the sum over the client processors. For
    // forge-1.20.1-47.2.0, 10 processors are listed, 6 of them run for a client, and together they
    // declare 2 outputs. A kind without processors has zeros here, so the resolving loop below
    // does nothing for it.
    size_t libraries, data, processors, client, outputs, versionLibraries;
  } cases[] = {
      {"forge-1.7.10-10.13.4.1614", InstallerKind::Legacy, "1.7.10", "1.7.10-Forge10.13.4.1614-1.7.10", 0, 0, 0, 0, 0,
       18},
      {"forge-1.12.2-14.23.5.2859", InstallerKind::Spec, "1.12.2", "1.12.2-forge-14.23.5.2859", 2, 0, 0, 0, 0, 23},
      {"forge-1.13.2-25.0.219", InstallerKind::Processors, "1.13.2", "1.13.2-forge-25.0.219", 25, 9, 5, 5, 3, 22},
      {"forge-1.16.5-36.2.39", InstallerKind::Processors, "1.16.5", "1.16.5-forge-36.2.39", 39, 10, 4, 4, 3, 26},
      {"forge-1.20.1-47.2.0", InstallerKind::Processors, "1.20.1", "1.20.1-forge-47.2.0", 46, 13, 10, 6, 2, 29},
      {"neoforge-1.20.1-47.1.106", InstallerKind::Processors, "1.20.1", "1.20.1-forge-47.1.106", 40, 13, 10, 6, 2, 34},
      {"neoforge-20.4.237", InstallerKind::Processors, "1.20.4", "neoforge-20.4.237", 188, 10, 10, 6, 0, 49},
      {"neoforge-21.1.180", InstallerKind::Processors, "1.21.1", "neoforge-21.1.180", 70, 10, 10, 6, 0, 47},
      {"neoforge-21.11.42", InstallerKind::Processors, "1.21.11", "neoforge-21.11.42", 31, 4, 3, 2, 0, 26},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto p = readInstallProfile(dataJson("forge/" + c.file + ".install_profile.json"));
    ASSERT_TRUE(p.ok()) << p.msg();
    EXPECT_EQ(p->Kind, c.kind);
    EXPECT_EQ(p->Minecraft, c.mc);
    EXPECT_EQ(p->VersionId, c.id);
    EXPECT_EQ(p->Libraries.size(), c.libraries);
    EXPECT_EQ(p->Data.size(), c.data);
    EXPECT_EQ(p->Processors.size(), c.processors);
    auto client = p->clientProcessors();
    ASSERT_EQ(client.size(), c.client);

    // Every client processor resolves: known keys only, paths in their folders.
    ProcessorContext ctx = contextFor(*p);
    size_t outputs = 0;
    for (const auto& proc : client) {
      auto run = resolveProcessor(proc, ctx);
      ASSERT_TRUE(run.ok()) << proc.Jar << ": " << run.msg();
      EXPECT_TRUE(pathWithin(kLib, run->jar));
      // A brace left in an argument would mean a placeholder that was never replaced.
      for (const auto& a : run->args) EXPECT_EQ(a.find('{'), std::string::npos) << a;
      for (const auto& [path, sha] : run->outputs) {
        EXPECT_TRUE(pathWithin(kLib, path)) << path;
        // A SHA-1 digest in hex has 40 characters, so a digest that still had its quotes or its
        // data key would fail here.
        EXPECT_EQ(sha.size(), 40u) << sha;
        outputs++;
      }
    }
    EXPECT_EQ(outputs, c.outputs);

    // A legacy installer carries the version document inside its profile; for the other kinds it
    // is a document of its own.
    Json versionDoc = c.kind == InstallerKind::Legacy ? p->VersionInfo : dataJson("forge/" + c.file + ".version.json");
    auto v = readForgeVersion(versionDoc, c.mc);
    ASSERT_TRUE(v.ok()) << v.msg();
    EXPECT_EQ(v->ID, c.id);
    // The created version must name the plain game version as its parent, since the launch merges
    // the two.
    EXPECT_EQ(v->InheritsFrom, c.mc);
    EXPECT_EQ(v->Libraries.size(), c.versionLibraries);
    EXPECT_TRUE(v->Logging.is_null());  // "logging": {} must not hide the game's own
  }
}

TEST(InstallProfile, ProcessorOfForge1201ResolvesItsDataForms) {
  auto p = readInstallProfile(dataJson("forge/forge-1.20.1-47.2.0.install_profile.json")).value();
  ProcessorContext ctx = contextFor(p);
  auto client = p.clientProcessors();
  // jarsplitter: the game jar in, slim and extra out, checked by the data map's digests.
  auto split = resolveProcessor(client[3], ctx).value();
  // This is the path contextFor stored under MINECRAFT_JAR. The indexes into client count the
  // filtered client processors, not all of p.Processors.
  EXPECT_EQ(split.args[1], "/tmp/install/game.jar");
  std::string slim =
      kLib + fs::path("/net/minecraft/client/1.20.1-20230612.114412/client-1.20.1-20230612.114412-slim.jar")
                 .make_preferred()
                 .string();
  // Both outputs of this case come from this processor, matching the 2 in the table of the test
  // above.
  ASSERT_EQ(split.outputs.size(), 2u);
  EXPECT_EQ(split.outputs[0], (std::pair<std::string, std::string>{slim, "de86b035d2da0f78940796bb95c39a932ed84834"}));
  // MCP_DATA: a "[coordinate@ext]" argument; DOWNLOAD_MOJMAPS is recognised by its task.
  auto mcp = resolveProcessor(client[0], ctx).value();
  EXPECT_EQ(mcp.task, "MCP_DATA");
  EXPECT_TRUE(endsWith(mcp.args[3], "mcp_config-1.20.1-20230612.114412.zip")) << mcp.args[3];
  EXPECT_EQ(resolveProcessor(client[1], ctx).value().task, "DOWNLOAD_MOJMAPS");
  // binarypatcher reads the patch extracted from the installer.
  auto patch = resolveProcessor(client[5], ctx).value();
  // The same file appears in two forms: resolved, it is a path under kTmp; in dataEntries it is
  // the entry name inside the installer, without the leading slash. The two must agree, or the
  // processor would look for a patch that was never extracted.
  EXPECT_EQ(argAfter(patch.args, "--apply"), kTmp + fs::path("/data/client.lzma").make_preferred().string());
  EXPECT_EQ(dataEntries(p), (std::vector<std::string>{"data/client.lzma"}));  // the client's only
}

TEST(InstallProfile, ArgumentForms) {
  ProcessorContext ctx{kLib, kTmp, {{"ROOT", "/game"}, {"SIDE", "client"}, {"PATCHED", "/p.jar"}}};
  struct {
    // A {KEY} is replaced wherever it stands in the text, even after "--out=". Single quotes make
    // the whole argument literal, so braces inside them survive, and a backslash keeps a single
    // brace. Square brackets hold a coordinate that becomes a path under the library folder:
    // a.b:c:1:extra@zip gives a/b/c/1/c-1-extra.zip.
    std::string arg, want;
  } ok[] = {
      {"{SIDE}", "client"},
      {"'{not a key}'", "{not a key}"},
      {"[a.b:c:1:extra@zip]", kLib + fs::path("/a/b/c/1/c-1-extra.zip").make_preferred().string()},
      {"{ROOT}/libraries/", "/game/libraries/"},
      {"--out={PATCHED}", "--out=/p.jar"},
      {"\\{SIDE\\}", "{SIDE}"},
      {"plain", "plain"},
  };
  for (const auto& c : ok) EXPECT_EQ(substituteArg(c.arg, ctx).value(), c.want) << c.arg;
  // An unknown key fails and is named in the message, instead of reaching the processor as raw
  // text.
  auto unknown = substituteArg("{NOPE}", ctx);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.msg(), "安装处理器引用了未知的数据项 NOPE");
  // An opening brace without its closing one is an error, and so is a coordinate with ".." as a
  // part, which would climb out of the library folder.
  EXPECT_FALSE(substituteArg("x{ROOT", ctx).ok());
  EXPECT_FALSE(substituteArg("[a:..:1]", ctx).ok());

  // Data values: a path in the installer lands in the temporary folder, never outside it.
  EXPECT_EQ(resolveDataValue("/data/client.lzma", ctx).value(),
            kTmp + fs::path("/data/client.lzma").make_preferred().string());
  // Joined to the temporary folder and normalised, this value would climb above it, so it is
  // refused rather than cut short.
  EXPECT_FALSE(resolveDataValue("/../../etc/passwd", ctx).ok());

  // Outputs outside the library and temporary folders are refused.
  ForgeProcessor out{"a:b:1", {}, {}, {{"/etc/evil.jar", "'abc'"}}, {}};
  // The output path holds no placeholder, so substitution leaves it alone and it is the folder
  // check that refuses it.
  auto refused = resolveProcessor(out, ctx);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.msg().find("越出依赖库目录"), std::string::npos);
}

TEST(InstallProfile, CoordinatesAsPaths) {
  // The dots of the group become folders, followed by artifact and version; the file is
  // artifact-version, then "-classifier" if there is one. The extension is jar unless "@" names
  // another, and everything after "@" counts, so "tsrg.lzma" stays whole.
  EXPECT_EQ(mavenFilePath("net.minecraftforge:forge:1.20.1-47.2.0:client").value(),
            "net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-client.jar");
  EXPECT_EQ(mavenFilePath("de.oceanlabs.mcp:mcp_config:1.20.1-20230612.114412:mappings@txt").value(),
            "de/oceanlabs/mcp/mcp_config/1.20.1-20230612.114412/mcp_config-1.20.1-20230612.114412-mappings.txt");
  EXPECT_EQ(mavenFilePath("net.neoforged:neoform:1.21.11:mappings@tsrg.lzma").value(),
            "net/neoforged/neoform/1.21.11/neoform-1.21.11-mappings.tsrg.lzma");
  // These have too few or too many parts, an empty group or extension, a slash or backslash inside
  // a part, or ".." somewhere. "a..b" is among them because its dots turn into separators and
  // would leave an empty folder name.
  for (const char* bad : {"a:b", "a:b:1:c:d", "a:..:1", "a:b:..", "..:b:1", "a..b:c:1", "a:b:1:..", "a:b:1@../x",
                          "a:b/c:1", "a:b:1@", ":b:1", "a:b\\c:1"})
    EXPECT_FALSE(mavenFilePath(bad).ok()) << bad;
}

TEST(InstallProfile, RefusedDocuments) {
  // Each document fails on one point and the exact message is compared. A document with neither
  // "spec" nor "install" is not recognised at all, and a "jar" of the wrong type is reported the
  // same way as an absent one.
  struct {
    Json doc;
    std::string msg;
  } cases[] = {
      {Json::array(), "安装配置 install_profile.json 不是对象"},
      {Json{{"hello", 1}}, "安装配置 install_profile.json 的格式无法识别"},
      {Json{{"spec", 1}, {"minecraft", "1.20.1"}, {"version", "x"}}, "安装配置缺少 json"},
      {Json{
           {"spec", 1}, {"minecraft", "1.20.1"}, {"version", "x"}, {"json", "/v.json"}, {"processors", {{{"jar", 1}}}}},
       "安装配置的处理器缺少 jar"},
      {Json{{"spec", 1}, {"version", "x"}, {"json", "/v.json"}}, "安装配置没有写明游戏版本"},
      {Json{{"install", {{"minecraft", "1.7.10"}, {"path", "a:b:1"}}}, {"versionInfo", {{"id", "x"}}}},
       "安装配置缺少 path 或 filePath"},
  };
  for (const auto& c : cases) {
    auto p = readInstallProfile(c.doc);
    ASSERT_FALSE(p.ok()) << c.doc.dump();
    EXPECT_EQ(p.msg(), c.msg);
  }
  // A manifest line that begins with a space continues the line before it: the line break and that
  // one space go, so "Console" and "Main" join without a gap. Without a Main-Class the result is
  // an empty string, not an error.
  EXPECT_EQ(manifestMainClass("Manifest-Version: 1.0\r\nMain-Class: net.minecraftforge.installertools.Console\r\n "
                              "Main\r\n\r\n"),
            "net.minecraftforge.installertools.ConsoleMain");
  EXPECT_EQ(manifestMainClass("Manifest-Version: 1.0\r\n\r\n"), "");
}

// The versions an installer creates start through the ordinary inheritance
// merge, in both argument forms.
GameCommand commandFor(const std::string& forgeVersion, const std::string& vanilla, const std::string& mc) {
  VersionDetail parent = decodeVersionDetail(dataJson("mojang/versions/" + vanilla + ".json")).value();
  Json doc = forgeVersion.empty() ? Json() : dataJson("forge/" + forgeVersion);
  // The 1.7.10 file is a whole install profile, with the version document under "versionInfo".
  if (startsWith(forgeVersion, "forge-1.7.10")) doc = doc["versionInfo"];
  VersionDetail d = readForgeVersion(doc, mc).value();
  // Both calls change d in place. The first puts the game's arguments ahead of the loader's own,
  // which is why the modern command holds the game's -cp as well as the loader's -p.
  prependParentArguments(d, parent);
  mergeDetail(d, parent);
  CommandInputs in;
  in.values.versionId = d.ID;
  in.values.identity = {"Steve", "uuid", "0", "0", "legacy"};
  in.values.gameDir = "/game";
  in.values.instanceDir = "/game";
  in.values.classpath = {"/a.jar", "/b.jar"};
  in.heapMB = 1024;
  HostProfile host = hostProfile();
  // The rest of the profile is that of the machine running the test; the separator is fixed so
  // that the expected module path reads the same on every system.
  host.classpathSep = ":";
  return assembleCommand(d, in, host);
}

// Compares whole arguments, so it shows that one is present but not where it stands or what
// follows it.
bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(ForgeLaunch, ModernAndLegacyFormsAssemble) {
  GameCommand modern = commandFor("forge-1.20.1-47.2.0.version.json", "1.20.1", "1.20.1");
  EXPECT_EQ(modern.mainClass, "cpw.mods.bootstraplauncher.BootstrapLauncher");
  auto p = std::find(modern.jvm.begin(), modern.jvm.end(), "-p");
  ASSERT_NE(p, modern.jvm.end());
  std::string libs = joinPath("/game", "libraries");
  // rfind with position 0 tests for a prefix. The first jar is pinned to its version, the second
  // only to its folder, and the ":" between them is the separator set in commandFor.
  EXPECT_EQ(p[1].rfind(libs + "/cpw/mods/bootstraplauncher/1.1.2/bootstraplauncher-1.1.2.jar:" + libs +
                           "/cpw/mods/securejarhandler/",
                       0),
            0u)
      << p[1];
  // The last name is the id of the created version plus ".jar", so the loader's id, not the
  // parent's 1.20.1, must have reached the placeholder.
  EXPECT_TRUE(std::any_of(modern.jvm.begin(), modern.jvm.end(),
                          [](const std::string& a) { return endsWith(a, ",forge-,1.20.1-forge-47.2.0.jar"); }));
  EXPECT_TRUE(has(modern.jvm, "-cp"));  // the game's own list came first
  // Arguments of the game and of the loader must both be there; "Steve" shows that the identity
  // was filled in as well.
  EXPECT_TRUE(has(modern.game, "--username") && has(modern.game, "Steve"));
  EXPECT_TRUE(has(modern.game, "--launchTarget") && has(modern.game, "forgeclient"));
  EXPECT_TRUE(has(modern.game, "--accessToken"));

  for (auto [forge, vanilla, mc, tweak] : {std::tuple{"forge-1.12.2-14.23.5.2859.version.json", "1.12.2", "1.12.2",
                                                      "net.minecraftforge.fml.common.launcher.FMLTweaker"},
                                           std::tuple{"forge-1.7.10-10.13.4.1614.install_profile.json", "1.7.10",
                                                      "1.7.10", "cpw.mods.fml.common.launcher.FMLTweaker"}}) {
    GameCommand legacy = commandFor(forge, vanilla, mc);
    // Both old versions start through the launchwrapper and differ in the tweaker class, whose
    // package changed between them.
    EXPECT_EQ(legacy.mainClass, "net.minecraft.launchwrapper.Launch");
    auto t = std::find(legacy.game.begin(), legacy.game.end(), "--tweakClass");
    ASSERT_NE(t, legacy.game.end()) << mc;
    // The class must come directly after its flag, as a separate argument.
    EXPECT_EQ(t[1], tweak);
    EXPECT_TRUE(has(legacy.game, "Steve"));
  }
}

TEST(ForgeVersion, ServerOnlyLibrariesDropped) {
  // Only an explicit false drops a library; one without "clientreq" is kept.
  Json doc{{"id", "x-forge"},
           {"minecraftArguments", "--tweakClass A"},
           {"libraries",
            {{{"name", "a:client:1"}, {"clientreq", true}},
             {{"name", "a:server:1"}, {"clientreq", false}},
             {{"name", "a:both:1"}}}}};
  auto v = readForgeVersion(doc, "1.7.10").value();
  ASSERT_EQ(v.Libraries.size(), 2u);
  // Index 1 shows that the kept libraries stay in document order after the server one is gone.
  EXPECT_EQ(v.Libraries[1].Name, "a:both:1");
  EXPECT_FALSE(readForgeVersion(Json{{"libraries", Json::array()}}, "1.7.10").ok());  // no id
}

}  // namespace
