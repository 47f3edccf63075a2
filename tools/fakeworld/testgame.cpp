/*
 * Compiles six small Java programs with the machine's javac, packs each into a jar of its own and
 * builds the version descriptors that start them. The sources are embedded as strings;
 * buildTestGame writes them out, compiles them together and returns the jars as bytes. The client
 * jar then goes to addTestGameVersion, which publishes it on a Game with libraries, assets and a
 * log configuration, while testLoaderDescriptor describes a child version on top of such a parent.
 * No jar carries a class that another one calls, so the loader needs the client jar on its class
 * path and the processor needs the patch library. The programs report through output lines with
 * fixed prefixes such as TESTGAME or PATCHER.
 */
#include "fakeworld/testgame.h"

#include <cstdlib>

#include "base/files.h"
#include "base/strings.h"

namespace fakeworld {

namespace {

// A mode other than crash, flood or wait runs straight through and exits with testgame.exit, or 0
// when that is unset or not a number. The sleeping child is started in every mode. The program
// destroys it before its own exits, but a game killed while in wait never gets that far, and the
// child may then live on for the rest of its 300 seconds. Flood prints a single line of 5 << 20 =
// 5242880 characters before its 5000 short ones. Crash exits with -1, which Linux reports as 255,
// and its report path is relative, so it lands under the working directory.
constexpr const char* kGameSource = R"(import java.util.Arrays;
public class TestGame {
  public static void main(String[] args) throws Exception {
    System.out.println("TESTGAME args=" + String.join("|", args));
    System.out.println("TESTGAME prop=" + System.getProperty("tovra.test") + " loader=" + System.getProperty("loader.flag"));
    System.out.println("TESTGAME cwd=" + System.getProperty("user.dir"));
    System.out.println("TESTGAME tool=[" + System.getenv("JAVA_TOOL_OPTIONS") + "]");
    System.out.println("TESTGAME gl=" + System.getenv("LIBGL_ALWAYS_SOFTWARE"));
    System.out.println("TESTGAME libpath=" + System.getProperty("java.library.path"));
    System.out.println("TESTGAME cp=" + System.getProperty("java.class.path"));
    String mode = System.getProperty("testgame.mode", "exit");
    Process child = new ProcessBuilder("sleep", "300").start();
    System.out.println("TESTGAME child=" + child.pid());
    if (mode.equals("crash")) {
      // As the game does: a report in crash-reports/ under the game folder, a line on stdout, exit -1.
      Throwable t = new IllegalStateException("the missing class was found");
      try {
        Class.forName("net.example.MissingThing");
      } catch (ClassNotFoundException e) {
        t = new NoClassDefFoundError("net/example/MissingThing");
        t.initCause(e);
      }
      java.io.StringWriter stack = new java.io.StringWriter();
      t.printStackTrace(new java.io.PrintWriter(stack));
      java.time.LocalDateTime now = java.time.LocalDateTime.now();
      java.io.File dir = new java.io.File("crash-reports");
      dir.mkdirs();
      java.io.File report = new java.io.File(dir, "crash-" + now.format(java.time.format.DateTimeFormatter.ofPattern("yyyy-MM-dd_HH.mm.ss")) + "-client.txt");
      java.nio.file.Files.writeString(report.toPath(), "---- Minecraft Crash Report ----\n// Test game.\n\nTime: " + now
          + "\nDescription: Initializing game\n\n" + stack + "\n");
      System.out.println("#@!@# Game crashed! Crash report saved to: #@!@# " + report.getAbsolutePath());
      child.destroy();
      System.exit(-1);
    }
    if (mode.equals("flood")) {
      char[] big = new char[5 << 20];
      Arrays.fill(big, 'x');
      System.out.println(new String(big));
      for (int i = 0; i < 5000; i++) System.out.println("flood " + i);
      System.err.println("TESTGAME stderr after flood");
    }
    System.out.flush();
    if (mode.equals("wait")) Thread.sleep(300000);
    child.destroy();
    System.err.println("TESTGAME bye");
    System.exit(Integer.getInteger("testgame.exit", 0));
  }
}
)";

// Calls TestGame directly, so the arguments pass through unchanged and the game's exit code
// becomes the loader's. Without the client jar on the class path the "started" line still appears,
// and then the call fails.
constexpr const char* kLoaderSource = R"(public class TestLoaderMain {
  public static void main(String[] args) throws Exception {
    System.out.println("TESTLOADER started");
    TestGame.main(args);
  }
}
)";

// A loader installer's processor: applies a patch (the input, xor the key) and
// writes the patched jar, as the real ones patch the game. Its helper class
// comes from its class path. "--mode" says how it ends: ok, fail (exit 3),
// hang, wrong (bytes that are no jar) or repack (the same entries packed
// anew, as a runtime with another compressor would).
constexpr const char* kProcessorSource = R"(import java.nio.file.*;
public class TestProcessor {
  public static void main(String[] args) throws Exception {
    String in = null, out = null, key = null, side = null, game = null, mode = "ok";
    for (int i = 0; i + 1 < args.length; i += 2) {
      switch (args[i]) {
        case "--input": in = args[i + 1]; break;
        case "--output": out = args[i + 1]; break;
        case "--key": key = args[i + 1]; break;
        case "--side": side = args[i + 1]; break;
        case "--game": game = args[i + 1]; break;
        case "--mode": mode = args[i + 1]; break;
        default: System.err.println("PATCHER unknown argument " + args[i]); System.exit(2);
      }
    }
    System.out.println("PATCHER side=" + side + " game=" + game);
    if (!"client".equals(side) || game == null || !Files.isRegularFile(Paths.get(game))) {
      System.err.println("PATCHER needs the client side and the game jar");
      System.exit(2);
    }
    if (mode.equals("hang")) { System.out.println("PATCHER hanging"); System.out.flush(); Thread.sleep(600000); }
    if (mode.equals("fail")) { System.out.println("PATCHER line 1"); System.err.println("PATCHER broken patch"); System.exit(3); }
    byte[] patched = TestPatchLib.apply(Files.readAllBytes(Paths.get(in)), key);
    if (mode.equals("wrong")) patched = "not the patched jar".getBytes();
    if (mode.equals("repack")) patched = repack(patched);
    Path target = Paths.get(out);
    Files.createDirectories(target.getParent());
    Files.write(target, patched);
    System.out.println("PATCHER wrote " + patched.length + " bytes");
  }
  static byte[] repack(byte[] jar) throws Exception {
    java.io.ByteArrayOutputStream bytes = new java.io.ByteArrayOutputStream();
    try (java.util.zip.ZipInputStream in = new java.util.zip.ZipInputStream(new java.io.ByteArrayInputStream(jar));
         java.util.zip.ZipOutputStream out = new java.util.zip.ZipOutputStream(bytes)) {
      out.setLevel(1);
      for (java.util.zip.ZipEntry e; (e = in.getNextEntry()) != null;) {
        out.putNextEntry(new java.util.zip.ZipEntry(e.getName()));
        in.transferTo(out);
        out.closeEntry();
      }
    }
    return bytes.toByteArray();
  }
}
)";

// XOR with a repeating key, so applying the same key twice gives the input back and the length
// never changes. With the key "ab" (bytes 97 and 98), data bytes 0, 1 and 2 are combined with 97,
// 98 and 97. The key must not be empty, because its length is the divisor of the index.
constexpr const char* kPatchLibSource = R"(public class TestPatchLib {
  public static byte[] apply(byte[] data, String key) {
    byte[] k = key.getBytes(java.nio.charset.StandardCharsets.UTF_8);
    byte[] out = new byte[data.length];
    for (int i = 0; i < data.length; i++) out[i] = (byte) (data[i] ^ k[i % k.length]);
    return out;
  }
}
)";

// A Forge-style entry: says which loader started, then hands over to the
// game's main class ("forge.game", the test game by default).
constexpr const char* kBootstrapSource = R"(public class ForgeBootstrap {
  public static void main(String[] args) throws Exception {
    System.out.println("TESTFORGE started kind=" + System.getProperty("forge.kind") + " version=" + System.getProperty("forge.version"));
    Class.forName(System.getProperty("forge.game", "TestGame")).getMethod("main", String[].class).invoke(null, (Object) args);
  }
}
)";

// A Java agent standing in for authlib-injector: says what it was started
// with (its argument, the server name in the prefetched metadata, the side)
// before the game's main class runs.
constexpr const char* kAgentSource = R"(public class TestAgent {
  public static void premain(String arg, java.lang.instrument.Instrumentation inst) {
    String pre = System.getProperty("authlibinjector.yggdrasil.prefetched", "");
    String name = "";
    try {
      String json = new String(java.util.Base64.getDecoder().decode(pre), java.nio.charset.StandardCharsets.UTF_8);
      java.util.regex.Matcher m = java.util.regex.Pattern.compile("\"serverName\"\\s*:\\s*\"([^\"]*)\"").matcher(json);
      if (m.find()) name = m.group(1);
    } catch (IllegalArgumentException e) {
      name = "<not base64>";
    }
    System.out.println("TESTAGENT api=" + arg + " server=" + name + " side=" + System.getProperty("authlibinjector.side"));
  }
}
)";

// The game's name for the runtime of a major (the launcher reads the major).
std::string runtimeComponent(int major) {
  // Majors without a case of their own share the default name: 17, the default of TestGameOptions,
  // gives java-runtime-gamma, and so would 11. The descriptor carries the major number beside this
  // name.
  switch (major) {
    case 8: return "jre-legacy";
    case 16: return "java-runtime-alpha";
    case 21: return "java-runtime-delta";
    case 25: return "java-runtime-epsilon";
    default: return "java-runtime-gamma";
  }
}

}  // namespace

// Leaves the sources in workDir/src and the classes in workDir/classes, and stops at the first
// step that fails. A JDK's javac must be on the PATH.
Result<TestGameJars> buildTestGame(const std::string& workDir) {
  std::string src = joinPath(workDir, "src"), out = joinPath(workDir, "classes");
  if (Status st = makeDirs(src); !st.ok()) return st.error();
  if (Status st = makeDirs(out); !st.ok()) return st.error();
  if (Status st = writeFile(joinPath(src, "TestGame.java"), kGameSource); !st.ok()) return st.error();
  // Each name serves as both file name and class name, which Java requires to agree for a public
  // class. A new program needs an entry here, a read of its class file below and a jar to go into.
  const std::pair<const char*, const char*> sources[] = {{"TestLoaderMain", kLoaderSource},
                                                         {"TestProcessor", kProcessorSource},
                                                         {"TestPatchLib", kPatchLibSource},
                                                         {"ForgeBootstrap", kBootstrapSource},
                                                         {"TestAgent", kAgentSource}};
  // TestGame.java was written above, so it opens the list; the loop adds the others, each with a
  // leading space to keep the quoted paths apart.
  std::string files = strf("'%s/TestGame.java'", src.c_str());
  for (const auto& [name, text] : sources) {
    if (Status st = writeFile(joinPath(src, std::string(name) + ".java"), text); !st.ok()) return st.error();
    files += strf(" '%s/%s.java'", src.c_str(), name);
  }
  // Fixed arguments in a folder of our own: nothing from outside reaches the
  // shell. One compiler run for every class.
  std::string cmd = strf("javac -nowarn -d '%s' %s 2>&1", out.c_str(), files.c_str());
  // The sources refer to each other (TestLoaderMain to TestGame, TestProcessor to TestPatchLib),
  // and compiling them in one run resolves that without a class path. The compiler's messages go
  // to this process's standard output and are not captured, so the error returned below carries no
  // detail.
  int rc = std::system(cmd.c_str());
  if (rc != 0) return err("javac failed");
  // Only the class file named after each source is read. A nested, anonymous or otherwise
  // separately compiled class in one of the programs would produce a further file, such as
  // TestGame$1.class, that has to be read and packed too.
  auto game = readFile(joinPath(out, "TestGame.class"));
  auto loader = readFile(joinPath(out, "TestLoaderMain.class"));
  auto processor = readFile(joinPath(out, "TestProcessor.class"));
  auto patchLib = readFile(joinPath(out, "TestPatchLib.class"));
  auto bootstrap = readFile(joinPath(out, "ForgeBootstrap.class"));
  auto agent = readFile(joinPath(out, "TestAgent.class"));
  if (!game.ok() || !loader.ok() || !processor.ok() || !patchLib.ok() || !bootstrap.ok() || !agent.ok())
    return err("javac produced no classes");
  // The blank line closing each manifest ends its main section. Attributes such as Main-Class have
  // to stand before it to count.
  TestGameJars jars;
  jars.client = Game::makeJar({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"}, {"TestGame.class", *game}});
  jars.loader =
      Game::makeJar({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"}, {"TestLoaderMain.class", *loader}});
  // Main-Class lets whoever runs the processor find its entry class from the jar itself.
  // TestPatchLib is left out on purpose of the split: it has to come from the patchLib jar on the
  // class path, or the patch step fails.
  jars.processor =
      Game::makeJar({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: TestProcessor\r\n\r\n"},
                     {"TestProcessor.class", *processor}});
  jars.patchLib =
      Game::makeJar({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"}, {"TestPatchLib.class", *patchLib}});
  // The one jar here that asks for Deflate explicitly; the others take makeJar's default method.
  jars.bootstrap =
      Game::makeJar({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"}, {"ForgeBootstrap.class", *bootstrap}},
                    Game::ZipMethod::Deflate);
  // The JVM finds the agent's class through Premain-Class and refuses to start with a -javaagent
  // jar that lacks it.
  jars.agent = Game::makeJar({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nPremain-Class: TestAgent\r\n\r\n"},
                              {"TestAgent.class", *agent}});
  return jars;
}

Json addTestGameVersion(Game& game, const std::string& id, const std::string& clientJar, const TestGameOptions& o) {
  Json libraries = Json::array();
  // With the default of 3 this gives lib0, lib1 and lib2; zero leaves the list to the natives
  // jars.
  for (int i = 0; i < o.libraries; i++) libraries.push_back(game.addLibrary(strf("org.tovra.test:lib%d:1.0", i)));
  for (int i = 0; i < o.nativesJars; i++) {
    std::string name = strf("org.tovra.test:native%d:1.0:natives-linux", i);
    // The maven path of the name above: dots in the group become slashes and the classifier ends
    // the file name. Both must change together.
    std::string rel = strf("org/tovra/test/native%d/1.0/native%d-1.0-natives-linux.jar", i, i);
    // The entries cover different cases for whoever unpacks natives: a library deep in folders,
    // one under META-INF, one whose name climbs out of the folder, and a plain text file. The
    // libtovra names differ from jar to jar, while the other entries repeat in each.
    std::string jar = Game::makeJar({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
                                     {"META-INF/ignored.so", "no"},
                                     {strf("linux/x64/org/tovra/libtovra%d.so", i), strf("native %d", i)},
                                     {"../escape.so", "flattened"},
                                     {"readme.txt", "not a library"}});
    // The natives jar is listed as an ordinary artifact with its classifier in the name, not under
    // "classifiers". The single allow rule limits it to Linux, since a library with rules is left
    // out when none of them matches.
    Json lib{{"downloads", {{"artifact", game.addLibraryFile(rel, jar).json()}}},
             {"name", name},
             {"rules", Json::array({Json{{"action", "allow"}, {"os", {{"name", "linux"}}}}})}};
    libraries.push_back(lib);
  }
  // One asset with non-ASCII content. The index is named after the version, so "demo" gets
  // "demo-assets", and that same string has to appear in both "assetIndex" and "assets" below.
  Json index{{"objects", {{"minecraft/lang/zh_cn.json", game.addAsset("{\"tovra\":\"测试\"}")}}}};
  std::string logXml = "<Configuration status=\"WARN\"></Configuration>\n";
  // The "${...}" placeholders are published as they stand, for the launcher to fill in. Two of
  // them come back in the game's output: natives_directory in the "libpath=" line and
  // launcher_name, through tovra.test, in the "prop=" line. The width and height arguments apply
  // only when the has_custom_resolution feature is on.
  Json d{
      {"id", id},
      {"type", "release"},
      {"mainClass", o.mainClass},
      {"time", o.releaseTime},
      {"releaseTime", o.releaseTime},
      {"assetIndex", game.addAssetIndex(id + "-assets", index)},
      {"assets", id + "-assets"},
      {"javaVersion", {{"component", runtimeComponent(o.javaMajor)}, {"majorVersion", o.javaMajor}}},
      {"libraries", libraries},
      {"arguments",
       {{"game",
         Json::array(
             {"--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir", "${game_directory}",
              "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}", "--accessToken", "${auth_access_token}",
              "--userType", "${user_type}",
              Json{{"rules", Json::array({Json{{"action", "allow"}, {"features", {{"has_custom_resolution", true}}}}})},
                   {"value", Json::array({"--width", "${resolution_width}", "--height", "${resolution_height}"})}}})},
        {"jvm", Json::array({"-Djava.library.path=${natives_directory}", "-Dtovra.test=${launcher_name}", "-cp",
                             "${classpath}"})}}},
      {"logging",
       {{"client",
         {{"argument", "-Dlog4j.configurationFile=${path}"},
          {"file", game.addObject("client-test.xml", logXml).json()},
          {"type", "log4j2-xml"}}}}}};
  // Adds the id to the file entry that addObject described, repeating the name given there. This
  // must precede addVersion, which receives the finished descriptor.
  d["logging"]["client"]["file"]["id"] = "client-test.xml";
  return game.addVersion(d, clientJar);
}

// Only builds the JSON; nothing is published or written. The library entry holds a path but no
// URL, digest or size, so the jar has to be put at loaderJarRel separately. The empty "game" list
// adds no arguments to the parent's, and loader.flag shows up as "loader=yes" in the game's
// output. The fixed time is one day after the default of TestGameOptions, which makes the child
// the newer of the two.
Json testLoaderDescriptor(const std::string& id, const std::string& parentId, const std::string& loaderJarRel) {
  return Json{{"id", id},
              {"inheritsFrom", parentId},
              {"type", "release"},
              {"mainClass", "TestLoaderMain"},
              {"time", "2024-01-02T00:00:00+00:00"},
              {"releaseTime", "2024-01-02T00:00:00+00:00"},
              {"arguments", {{"game", Json::array()}, {"jvm", Json::array({"-Dloader.flag=yes"})}}},
              {"libraries", Json::array({Json{{"name", "org.tovra.loader:loader:1.0"},
                                              {"downloads", {{"artifact", {{"path", loaderJarRel}}}}}}})}};
}

}  // namespace fakeworld
