#pragma once
// A real, tiny game for launch tests: a Java program compiled at test time
// with the machine's JDK, served as the client jar of a version on a World.
// It prints its arguments and a few properties, starts a child process, and
// ends as its system properties ask ("testgame.mode": exit, wait, flood or crash, which writes a crash report;
// "testgame.exit": the exit code).
#include <string>

#include "base/result.h"
#include "fakeworld/game.h"

namespace fakeworld {

struct TestGameJars {
  std::string client;     // TestGame.class
  std::string loader;     // TestLoaderMain.class: a loader's entry that hands over to TestGame
  std::string processor;  // TestProcessor.class with its Main-Class: a loader installer's patcher
  std::string patchLib;   // TestPatchLib.class, on the patcher's class path
  std::string bootstrap;  // ForgeBootstrap.class: prints "TESTFORGE started", starts the game (deflated)
  std::string agent;      // TestAgent.class as a Java agent: prints "TESTAGENT api=<arg> server=<name>"
};

// Compiles the classes with one javac run in workDir and packs them.
Result<TestGameJars> buildTestGame(const std::string& workDir);

struct TestGameOptions {
  int libraries = 3;    // plain libraries
  int nativesJars = 1;  // natives-linux jars (each with a few native entries)
  std::string mainClass = "TestGame";
  int javaMajor = 17;  // the descriptor's "javaVersion"
  std::string releaseTime = "2024-01-01T00:00:00+00:00";
};

// Publishes version id with the client jar, libraries, natives jars, an asset
// index and a log configuration; returns the list entry.
Json addTestGameVersion(Game& game, const std::string& id, const std::string& clientJar, const TestGameOptions& o = {});

// A loader version descriptor inheriting from parentId (as a loader
// installation writes it), whose own library is loaderJarRel.
Json testLoaderDescriptor(const std::string& id, const std::string& parentId, const std::string& loaderJarRel);

}  // namespace fakeworld
