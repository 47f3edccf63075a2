#include <gtest/gtest.h>

#include "account/player.h"
#include "base/files.h"
#include "launch/command.h"

namespace {

using Args = std::vector<std::string>;

VersionDetail fixture(const std::string& id) {
  auto text = readFile(std::string(TOVRA_SOURCE_DIR) + "/../shared/fixtures/mojang/versions/" + id + ".json");
  // The path relative to the source folder is tried first, the fixed location only when that
  // cannot be read.
  if (!text.ok()) text = readFile("/work/shared/fixtures/mojang/versions/" + id + ".json");
  auto d = parseVersionDetail(text.value());
  // EXPECT is used because the ASSERT macros work only in functions that return void.
  EXPECT_TRUE(d.ok()) << d.msg();
  return d.value();
}

// Width, height, server and fullscreen are not set here, so a test that needs their arguments sets
// them itself.
CommandInputs inputs(const std::string& id) {
  CommandInputs in;
  in.values.versionId = id;
  in.values.versionType = "release";
  in.values.identity = authParams("Steve", AccountInfo{});
  in.values.gameDir = "/g";
  in.values.instanceDir = "/g/instances/pvp";
  in.values.assetIndexName = "idx";
  in.values.nativesDir = "/g/instances/pvp/versions/" + id + "/natives";
  // One entry contains a space, to show that the joined classpath stays a single argument.
  in.values.classpath = {"/g/libraries/a.jar", "/g/libraries/with space/b.jar", "/g/v/" + id + ".jar"};
  in.heapMB = 2048;
  in.logConfigPath = "/g/assets/log_configs/client-1.12.xml";
  // Tab, double use of spaces and a newline surround the two options, which must come out as
  // exactly two arguments.
  in.extraJvm = " -Dfoo=1\t-Dbar=2 \n";
  return in;
}

// These follow the collector flags directly in each full JVM list below.
const Args kEncodings{"-Dfile.encoding=UTF-8", "-Dstdout.encoding=UTF-8", "-Dstderr.encoding=UTF-8"};

Args concat(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(Heap, RequestSettingFloorAndCapByPhysicalMemory) {
  // A positive request wins over the setting, while 0 and -5 fall back to it, and anything below
  // 512 is raised to 512. Physical memory then sets the cap: 3072 allows 1024, 3073 allows 2048,
  // and the step from 24576 to 24577 lifts it from 6144 to 8192. With a total of 0 the memory is
  // unknown, so 16384 passes uncapped.
  struct Case {
    int64_t requested, setting, totalMB, want;
    bool capped;
  } cases[] = {
      {8192, 4096, 6144, 2048, true}, {1000, 4096, 65536, 1000, false}, {300, 4096, 65536, 512, false},
      {0, 3000, 65536, 3000, false},  {-5, 0, 65536, 512, false},       {4096, 0, 3072, 1024, true},
      {4096, 0, 3073, 2048, true},    {8192, 0, 12288, 4096, true},     {8192, 0, 24576, 6144, true},
      {16384, 0, 24577, 8192, true},  {16384, 0, 0, 16384, false},      {2048, 0, 3072, 1024, true},
  };
  for (const auto& c : cases) {
    HeapChoice h = chooseHeap(c.requested, c.setting, c.totalMB);
    EXPECT_EQ(h.heapMB, c.want) << c.requested << " on " << c.totalMB;
    EXPECT_EQ(h.capped, c.capped) << c.requested << " on " << c.totalMB;
  }
}

TEST(Command, CollectorProfilesAndTheExperimentalUnlock) {
  const std::string unlock = "-XX:+UnlockExperimentalVMOptions";
  struct Case {
    std::string profile;
    Args flags;  // as they must appear after -Xms
    // True only for "high", where the unlock has to be added in front of the whole list. The
    // smooth flags already contain it and get no second one.
    bool unlockFirst;
  } cases[] = {
      {"low", collectorFlags("low"), false},           {"smooth", collectorFlags("smooth"), false},
      {"balanced", collectorFlags("balanced"), false}, {"", collectorFlags("balanced"), false},
      {"high", collectorFlags("high"), true},
  };
  VersionDetail d = fixture("1.12.2");
  for (const auto& c : cases) {
    CommandInputs in = inputs("1.12.2");
    in.perfProfile = c.profile;
    // Without the extra options the expected list can end at the log configuration.
    in.extraJvm.clear();
    GameCommand cmd = assembleCommand(d, in, linuxProfile());
    // The heap of 2048 comes with a start heap of 1024. An empty profile name is expected to give
    // the balanced flags.
    Args want = concat({c.unlockFirst ? Args{unlock} : Args{},
                        {"-Xmx2048m", "-Xms1024m"},
                        c.flags,
                        kEncodings,
                        {"-Djava.library.path=/g/instances/pvp/versions/1.12.2/natives", "-cp",
                         "/g/libraries/a.jar:/g/libraries/with space/b.jar:/g/v/1.12.2.jar",
                         "-Dlog4j.configurationFile=/g/assets/log_configs/client-1.12.xml"}});
    EXPECT_EQ(cmd.jvm, want) << c.profile;
  }
  // The smooth profile's unlock stays after the options it unlocks.
  Args smooth = collectorFlags("smooth");
  EXPECT_EQ(smooth[3], "-XX:G1NewSizePercent=20");
  EXPECT_EQ(smooth[5], unlock);
  // A list that already holds the unlock comes back unchanged, wherever the option stands in it.
  EXPECT_EQ(ensureUnlockExperimental(smooth), smooth);
  // Here an experimental option stands without the unlock, which is put in front. The plain -Xmx1g
  // in the next check needs none and stays alone.
  EXPECT_EQ(ensureUnlockExperimental({"-XX:G1MaxNewSizePercent=40"}), (Args{unlock, "-XX:G1MaxNewSizePercent=40"}));
  EXPECT_EQ(ensureUnlockExperimental({"-Xmx1g"}), (Args{"-Xmx1g"}));
}

TEST(Command, OlderDescriptorGetsLibraryPathClasspathAndSplitArguments) {
  CommandInputs in = inputs("1.12.2");
  // The surrounding spaces must go, but the quotes belong to the value and are still there at the
  // end of wantGame.
  in.server = "  \"mc.example.org:25565\" ";
  in.fullscreen = true;
  GameCommand cmd = assembleCommand(fixture("1.12.2"), in, linuxProfile());
  // The library path and classpath are added before the log configuration because this descriptor
  // does not bring its own. The user's extra options come last, so where the JVM lets a later
  // option override an earlier one, theirs takes effect.
  Args wantJvm = concat({{"-Xmx2048m", "-Xms1024m"},
                         collectorFlags(""),
                         kEncodings,
                         {"-Djava.library.path=/g/instances/pvp/versions/1.12.2/natives", "-cp",
                          "/g/libraries/a.jar:/g/libraries/with space/b.jar:/g/v/1.12.2.jar",
                          "-Dlog4j.configurationFile=/g/assets/log_configs/client-1.12.xml", "-Dfoo=1", "-Dbar=2"}});
  EXPECT_EQ(cmd.jvm, wantJvm);
  EXPECT_EQ(cmd.mainClass, "net.minecraft.client.main.Main");
  // The descriptor's own arguments come first with their placeholders filled. Fullscreen and
  // server follow, and the server stays in one piece with its port.
  Args wantGame{"--username",
                "Steve",
                "--version",
                "1.12.2",
                "--gameDir",
                "/g/instances/pvp",
                "--assetsDir",
                joinPath("/g", "assets"),
                "--assetIndex",
                "idx",
                "--uuid",
                offlineUUID("Steve"),
                "--accessToken",
                "0",
                "--userType",
                "legacy",
                "--versionType",
                "release",
                "--fullscreen",
                "--server",
                "\"mc.example.org:25565\""};
  EXPECT_EQ(cmd.game, wantGame);
}

TEST(Command, ModernDescriptorKeepsItsOwnLibraryPathAndClasspath) {
  CommandInputs in = inputs("1.20.1");
  // Both sizes are set, so the descriptor's resolution rule applies and supplies --width and
  // --height.
  in.values.width = 854;
  in.values.height = 480;
  in.extraJvm.clear();
  GameCommand cmd = assembleCommand(fixture("1.20.1"), in, linuxProfile());
  std::string natives = "/g/instances/pvp/versions/1.20.1/natives";
  // The log configuration precedes the library path here, the reverse of the older descriptor,
  // because the path and the classpath now come from the descriptor's own arguments. -cp must
  // therefore appear only once.
  Args wantJvm =
      concat({{"-Xmx2048m", "-Xms1024m"},
              collectorFlags(""),
              kEncodings,
              {"-Dlog4j.configurationFile=/g/assets/log_configs/client-1.12.xml", "-Djava.library.path=" + natives,
               "-Djna.tmpdir=" + natives, "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + natives,
               "-Dio.netty.native.workdir=" + natives, "-Dminecraft.launcher.brand=TOVRA",
               "-Dminecraft.launcher.version=3.6.0", "-cp",
               "/g/libraries/a.jar:/g/libraries/with space/b.jar:/g/v/1.20.1.jar"}});
  EXPECT_EQ(cmd.jvm, wantJvm);
  Args wantGame{"--username",    "Steve",
                "--version",     "1.20.1",
                "--gameDir",     "/g/instances/pvp",
                "--assetsDir",   joinPath("/g", "assets"),
                "--assetIndex",  "idx",
                "--uuid",        offlineUUID("Steve"),
                "--accessToken", "0",
                "--clientId",    "tovra",
                "--xuid",        "0",
                "--userType",    "legacy",
                "--versionType", "release",
                "--width",       "854",
                "--height",      "480"};
  EXPECT_EQ(cmd.game, wantGame);  // the resolution rule's arguments, no second --width

  // The Windows profile takes the Windows-only JVM argument and its separator.
  GameCommand win = assembleCommand(fixture("1.20.1"), in, windowsProfile());
  // Only the presence of this argument is checked, not its position, since the test is about the
  // os rule letting it through.
  EXPECT_NE(std::find(win.jvm.begin(), win.jvm.end(),
                      "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"),
            win.jvm.end());
  // With the extra options cleared, the classpath is the last JVM argument, here joined with
  // semicolons.
  EXPECT_EQ(win.jvm.back(), "/g/libraries/a.jar;/g/libraries/with space/b.jar;/g/v/1.20.1.jar");
}

TEST(Command, OldestDescriptorLeavesUnknownPlaceholdersEmpty) {
  GameCommand cmd = assembleCommand(fixture("1.5.2"), inputs("1.5.2"), linuxProfile());
  // The second argument is an unknown placeholder that became empty. It is kept as an empty
  // argument, because dropping it would shift the positions of those after it.
  EXPECT_EQ(cmd.game, (Args{"Steve", "", "--gameDir", "/g/instances/pvp", "--assetsDir",
                            joinPath("/g", "assets", "virtual", "legacy")}));
}

TEST(Command, AdditionsOnlyWhenAbsent) {
  CommandInputs in = inputs("1.12.2");
  in.values.width = 1280;
  in.values.height = 720;
  // A server of blanks only counts as no server, so no --server may appear.
  in.server = "   ";
  GameCommand cmd = assembleCommand(fixture("1.12.2"), in, linuxProfile());
  // This descriptor has no resolution arguments, so the sizes are appended and form the last four
  // entries.
  Args tail(cmd.game.end() - 4, cmd.game.end());
  EXPECT_EQ(tail, (Args{"--width", "1280", "--height", "720"}));
  EXPECT_EQ(std::count(cmd.game.begin(), cmd.game.end(), "--server"), 0);
}

TEST(Command, ReplyTextMasksTheTokenOfEveryKindWhereverItStands) {
  struct Case {
    LaunchIdentity id;
    Args args;
    std::string shown;
  };
  const Case cases[] = {
      {{"N", "u", "secret-token", "x", "mmsa"},
       {"-Xmx1g", "Main", "--accessToken", "secret-token", "--uuid", "u"},
       "-Xmx1g Main --accessToken ${auth_access_token} --uuid u"},
      {{"N", "u", "ygg-token-1", "0", "mojang"},
       {"Main", "--accessToken", "ygg-token-1", "--session=token:ygg-token-1:u"},
       "Main --accessToken ${auth_access_token} --session=token:${auth_access_token}:u"},
      {authParams("Steve", AccountInfo{}), {"Main", "--accessToken", "0"}, "Main --accessToken 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(commandText(c.args, c.id), c.shown) << c.id.userType;
}

TEST(Command, AgentOptionsComeAfterThePlayersOwnAndBeforeTheMainClass) {
  CommandInputs in = inputs("1.12.2");
  in.agentJvm = {"-javaagent:/d/authlib-injector.jar=http://s/api", "-Dauthlibinjector.side=client"};
  GameCommand cmd = assembleCommand(fixture("1.12.2"), in, linuxProfile());
  auto bar = std::find(cmd.jvm.begin(), cmd.jvm.end(), "-Dbar=2");
  ASSERT_NE(bar, cmd.jvm.end());
  EXPECT_EQ(Args(bar + 1, bar + 3), in.agentJvm);
  Args all = cmd.args();
  auto main = std::find(all.begin(), all.end(), cmd.mainClass);
  EXPECT_LT(std::find(all.begin(), all.end(), in.agentJvm[0]), main);
}

TEST(Natives, ArtifactTestPerHost) {
  // Both profiles accept only the name without a further architecture: natives-linux.jar passes
  // and natives-linux-arm64.jar does not, just as natives-windows-x86.jar fails on Windows. Upper
  // case makes no difference.
  struct Case {
    std::string path;
    bool onLinux, windows;
  } cases[] = {
      {"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar", true, false},
      {"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux-arm64.jar", false, false},
      {"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux-arm32.jar", false, false},
      {"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar", false, true},
      {"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-NATIVES-WINDOWS.jar", false, true},
      {"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows-x86.jar", false, false},
      {"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows-arm64.jar", false, false},
      {"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-macos.jar", false, false},
      {"natives-linux/lwjgl-3.3.1.jar", false, false},  // only the base name counts
      {"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isNativeArtifact(c.path, linuxProfile()), c.onLinux) << c.path;
    EXPECT_EQ(isNativeArtifact(c.path, windowsProfile()), c.windows) << c.path;
  }
}

TEST(Natives, LibraryJarsOfRealDescriptors) {
  // Pretends that every file exists, so the jars can be collected without a real libraries folder.
  auto all = [](const std::string&) { return true; };
  auto names = [](const Args& paths) {
    Args out;
    // Keeps the text after the last slash. Without a slash find_last_of gives npos, and adding 1
    // wraps to 0, so the whole name is kept.
    for (const auto& p : paths) out.push_back(p.substr(p.find_last_of('/') + 1));
    return out;
  };
  // Old natives classifiers: natives-only libraries add just their natives jar.
  LibraryJars old = collectLibraryJars(fixture("1.7.10"), "/lib", all, linuxProfile());
  EXPECT_EQ(names(old.natives),
            (Args{"lwjgl-platform-2.9.1-natives-linux.jar", "jinput-platform-2.0.5-natives-linux.jar"}));
  // The platform libraries consist of natives alone, so none of them may also appear on the
  // ordinary list.
  for (const auto& p : old.ordinary) EXPECT_EQ(p.find("platform"), std::string::npos) << p;
  // "${arch}" becomes 64 for the Windows classifier.
  LibraryJars oldWin = collectLibraryJars(fixture("1.7.10"), "/lib", all, windowsProfile());
  Args winNames = names(oldWin.natives);
  // Other native jars are in the list as well, so only this one is looked up.
  EXPECT_NE(std::find(winNames.begin(), winNames.end(), "twitch-platform-5.16-natives-windows-64.jar"), winNames.end());

  // Modern natives libraries are chosen by their os rules and file names.
  LibraryJars modern = collectLibraryJars(fixture("1.20.1"), "/lib", all, linuxProfile());
  EXPECT_EQ(modern.natives.size(), 7u);
  // The chosen jars must also pass the file name test for the same host, which ties the two
  // functions together.
  for (const auto& p : modern.natives) EXPECT_TRUE(isNativeArtifact(p, linuxProfile())) << p;
  for (const auto& p : modern.ordinary) EXPECT_EQ(p.find("natives"), std::string::npos) << p;
  EXPECT_TRUE(pathWithin("/lib", modern.ordinary.front())) << modern.ordinary.front();

  // Only files present on disk are listed.
  LibraryJars none = collectLibraryJars(fixture("1.20.1"), "/lib", [](const std::string&) { return false; });
  // The predicate denies every file, so both lists stay empty whatever the descriptor names.
  EXPECT_TRUE(none.ordinary.empty());
  EXPECT_TRUE(none.natives.empty());
}

TEST(Natives, DescriptorPathsCannotLeaveTheLibrariesFolder) {
  VersionDetail d;
  Library lib;
  lib.Name = "evil:evil:1";
  // Joined to /lib, this path would climb out of the folder and end at /etc/passwd.
  lib.Downloads.Artifact.Path = "../../etc/passwd";
  d.Libraries.push_back(lib);
  // The predicate claims that the file exists, so an empty list can only come from the check on
  // the path itself.
  LibraryJars jars = collectLibraryJars(
      d, "/lib", [](const std::string&) { return true; }, linuxProfile());
  EXPECT_TRUE(jars.ordinary.empty());
}

TEST(Command, SplitFieldsAtRunsOfWhiteSpace) {
  // Quotes have no special meaning, so "a b" is split at its space and each half keeps its quote.
  // White space at either end creates no empty fields.
  EXPECT_EQ(splitFields("\t-Xss2m \t\n -Dx=\"a b\"  "), (Args{"-Xss2m", "-Dx=\"a", "b\""}));
  EXPECT_TRUE(splitFields(" \t ").empty());
}
