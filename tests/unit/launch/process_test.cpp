/*
 * Real /bin/sh children show whether arguments, environment, working folder, output and exit
 * status pass through the process wrapper unharmed. A run goes from start() through reading the
 * streams to waitEnded(), and then collect() gives the exit code and error text. The kill case
 * also follows a grandchild through /proc, which is a Linux feature.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

namespace fs = std::filesystem;

#include "platform/process.h"
#include "support/child.h"
#include "support/launcher.h"

using testsupport::readAll;

TEST(ChildProcess, ArgumentsArriveUnchangedWithEnvironmentAndFolder) {
  fs::path dir = testsupport::makeTempDir("tovra-proc");
  ::setenv("JAVA_TOOL_OPTIONS", "-Dinjected=1", 1);
  // The word after the script becomes $0, so "$@" holds just the five awkward arguments. printf
  // repeats its format for each of them, which puts a | after every one.
  ProcessSpec plan{
      "/bin/sh",
      {"-c", "printf '%s|' \"$@\"; printf 'cwd=%s tool=[%s]' \"$(pwd)\" \"$JAVA_TOOL_OPTIONS\"; echo err >&2", "sh",
       "a b", "\"q\"", "$(touch pwned)", "; rm -rf x", "名字"},
      dir.string(),
      {{"JAVA_TOOL_OPTIONS", ""}}};
  auto child = ChildProcess::start(plan);
  ::unsetenv("JAVA_TOOL_OPTIONS");
  ASSERT_TRUE(child.ok()) << child.msg();
  std::string out = readAll(**child, ChildStream::Out);
  EXPECT_EQ(out, "a b|\"q\"|$(touch pwned)|; rm -rf x|名字|cwd=" + dir.string() + " tool=[]");
  EXPECT_EQ(readAll(**child, ChildStream::Err), "err\n");
  (*child)->waitEnded();
  ChildExit e = (*child)->collect();
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.error, "");
  // Had a shell expanded the argument, touch would have made this file in the child's working
  // folder.
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  fs::remove_all(dir);
}

TEST(ChildProcess, ExitStatusAndStartFailure) {
  auto child = ChildProcess::start(ProcessSpec{"/bin/sh", {"-c", "exit 3"}, "", {}});
  ASSERT_TRUE(child.ok());
  (*child)->waitEnded();
  ChildExit e = (*child)->collect();
  EXPECT_EQ(e.code, 3);
  EXPECT_EQ(e.error, "exit status 3");
  // A program that does not exist fails in start() itself, so there is no child to wait for or
  // collect.
  EXPECT_FALSE(ChildProcess::start(ProcessSpec{"/nonexistent/java", {}, "", {}}).ok());
}

TEST(ChildProcess, KillTreeEndsTheChildrenToo) {
  // The grandchild reports its pid, then both sleep.
  auto child = ChildProcess::start(ProcessSpec{"/bin/sh", {"-c", "sleep 300 & echo $!; wait"}, "", {}});
  ASSERT_TRUE(child.ok());
  std::string line;
  // Reading stops at the newline because the sleeping grandchild holds the pipe open; reading to
  // the end would block for up to 300 seconds.
  char c;
  while ((*child)->read(ChildStream::Out, &c, 1) == 1 && c != '\n') line.push_back(c);
  pid_t grandchild = std::stoi(line);
  (*child)->killTree();
  (*child)->waitEnded();
  ChildExit e = (*child)->collect();
  EXPECT_EQ(e.error, "signal: Killed");
  // The grandchild is gone too (it may linger a moment as a zombie of init).
  bool gone = false;
  for (int i = 0; i < 200 && !gone; i++) {
    // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still exists, hence
    // the second check below.
    gone = ::kill(grandchild, 0) != 0;
    if (!gone) {
      std::string stat;
      std::ifstream in("/proc/" + std::to_string(grandchild) + "/stat");
      std::getline(in, stat);
      // In stat the state letter follows the command name in parentheses, so ") Z" marks a zombie.
      gone = stat.find(") Z") != std::string::npos;
    }
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}
