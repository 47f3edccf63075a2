#pragma once
// The demo world: versions whose client is the demo game (a real Java program
// compiled at build time) and, as the Adoptium runtime of its major, the
// machine's own JDK, so that "download Java" and "launch" really play.
#include <string>
#include <vector>

#include "base/result.h"
#include "fakeworld/adoptium.h"
#include "fakeworld/game.h"

namespace fakeworld {

// The demo versions, oldest first.
const std::vector<std::string>& demoVersionIds();

// The home of the JDK that javac (else java) on PATH belongs to.
Result<std::string> machineJavaHome();
// The major of a Java home, from its "release" file; 0 when unknown.
int javaHomeMajor(const std::string& home);
// The runtime parts of a Java home (bin, conf, lib, release) as a .tar.gz
// under topFolder; links are stored as what they point to, dangling ones left out.
Result<std::string> packJavaHome(const std::string& home, const std::string& topFolder);

struct DemoSummary {
  std::string javaHome;
  int major = 0;
  size_t archiveBytes = 0;
};

// Publishes the demo versions (client: DemoGame.class in gameClassDir) and
// serves the machine's JDK as the linux runtime of its major.
Result<DemoSummary> setupDemo(Game& game, Adoptium& adoptium, const std::string& gameClassDir);

}  // namespace fakeworld
