// The Windows layer against the real Win32 calls (run under Wine in CI; what
// Wine cannot show is said where it matters).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/settings.h"
#include "base/files.h"
#include "platform/capture.h"
#include "platform/dynlib.h"
#include "platform/os.h"
#include "platform/process.h"
#include "platform/protect.h"
#include "platform/selfswap.h"
#include "platform/sockets.h"
#include "support/child.h"

namespace {

using testsupport::readAll;

namespace fs = std::filesystem;

// A fresh folder whose name is not ASCII, so every path below also checks
// that UTF-8 text reaches the wide Win32 calls intact.
fs::path tempDir(const std::string& tag) {
  // The counter separates folders made by one process and the process id those of different ones.
  // Ids are reused, so a folder left by an earlier run is removed first.
  static int n = 0;
  fs::path d = fs::temp_directory_path() /
               ("tovra-测试-" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n++));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct FakeJava {
  fs::path dir = tempDir("java");
  fs::path record = dir / "record.txt";
  fs::path control = dir / "control.txt";
  // The stream is a temporary, so the file is written and closed before the constructor returns
  // and any child can read it.
  explicit FakeJava(const std::string& mode) { std::ofstream(control) << mode; }
  // The error code form is used because a file still held open cannot be deleted on Windows, and a
  // destructor must not throw.
  ~FakeJava() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Only describes the process; nothing runs until the result is passed to ChildProcess::start or
  // a similar call.
  ProcessSpec run(std::vector<std::string> args = {}, std::string workDir = "") const {
    return ProcessSpec{TOVRA_FAKE_JAVA,
                       std::move(args),
                       std::move(workDir),
                       {{"FAKEJAVA_RECORD", record.string()}, {"FAKEJAVA_CONTROL", control.string()}}};
  }
};

// An id that can no longer be opened counts as gone. A wait of 0 only asks for the state at this
// moment, which is how a test checks that a process still runs.
bool processGone(DWORD pid, int waitMs) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;
  bool gone = WaitForSingleObject(h, static_cast<DWORD>(waitMs)) == WAIT_OBJECT_0;
  CloseHandle(h);
  return gone;
}

}  // namespace

TEST(WindowsProcess, CommandLineFolderEnvironmentOutputAndExitCodes) {
  FakeJava java("exit 3221225477");  // an access violation's code, unsigned
  fs::path work = tempDir("实例 目录");
  SetEnvironmentVariableW(L"JAVA_TOOL_OPTIONS", L"-Dinjected=1");
  // Each argument is awkward to quote on a Windows command line: a space, quotes, a final
  // backslash that could escape a closing quote, text that is not ASCII, and an empty string that
  // would vanish without quotes.
  auto how = java.run({"a b", "\"q\"", "tail\\", "-cp", "C:\\x y\\a.jar;C:\\b.jar", "名字", ""}, work.string());
  // The parent's value is set just before so that there is something to override. The record must
  // show an empty value, neither the injected one nor "(unset)".
  how.env.push_back({"JAVA_TOOL_OPTIONS", ""});
  auto child = ChildProcess::start(how);
  // Cleared before the first assertion, so a failure cannot leave the variable set for later
  // tests.
  SetEnvironmentVariableW(L"JAVA_TOOL_OPTIONS", nullptr);
  ASSERT_TRUE(child.ok()) << child.msg();
  // The output is read to its end before waiting, since a child blocked on a full pipe would never
  // exit.
  std::string out = readAll(**child, ChildStream::Out);
  EXPECT_NE(out.find("FAKEJAVA started"), std::string::npos) << out;
  // A console program's C runtime writes text mode: CR LF line ends.
  EXPECT_EQ(readAll(**child, ChildStream::Err), "FAKEJAVA on stderr\r\n");
  (*child)->waitEnded();
  ChildExit e = (*child)->collect();
  // The code does not fit in a signed 32-bit number, where it would show as -1073741819.
  EXPECT_EQ(e.code, 3221225477LL);
  EXPECT_EQ(e.error, "exit status 3221225477");

  std::string rec = slurp(java.record);
  // The record is written in binary mode, so its lines end in a bare line feed, unlike the console
  // output above. The last "arg=" is the empty argument.
  EXPECT_NE(rec.find("arg=a b\narg=\"q\"\narg=tail\\\narg=-cp\narg=C:\\x y\\a.jar;C:\\b.jar\narg=名字\narg=\n"),
            std::string::npos)
      << rec;
  EXPECT_NE(rec.find("cwd=" + work.string() + "\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("tool=\n"), std::string::npos) << rec;  // set, and empty
  fs::remove_all(work);

  EXPECT_FALSE(ChildProcess::start(ProcessSpec{"C:\\nonexistent\\java.exe", {}, "", {}}).ok());
}

// Wine runs job objects in its own server; whether a process that breaks
// away on purpose (CREATE_BREAKAWAY_FROM_JOB) stays outside is not shown.
TEST(WindowsProcess, KillTreeEndsTheGrandchildThroughTheJob) {
  FakeJava java("tree");
  auto child = ChildProcess::start(java.run());
  ASSERT_TRUE(child.ok()) << child.msg();
  // Ended whatever an assertion below leaves running (the waiting copies
  // would outlive the test by minutes and hold the runner's pipes).
  struct EndTree {
    // Declared after child and so destroyed before it, which keeps the reference valid while the
    // destructor runs.
    ChildProcess& c;
    ~EndTree() {
      c.killTree();
      c.waitEnded();
    }
  } endTree{**child};
  // Reading one byte at a time takes nothing beyond the line with the id. The waiting processes
  // keep the pipe open, so reading to the end would block for minutes.
  std::string line;
  char c;
  while (line.find("child=") == std::string::npos && (*child)->read(ChildStream::Out, &c, 1) == 1) line.push_back(c);
  std::string rest;
  while ((*child)->read(ChildStream::Out, &c, 1) == 1 && c != '\n') rest.push_back(c);
  // The text still ends in a carriage return; stoul stops at the first character that is not a
  // digit.
  DWORD grandchild = static_cast<DWORD>(std::stoul(rest));
  // The grandchild must be alive here, or its absence after the kill would prove nothing.
  ASSERT_FALSE(processGone(grandchild, 0));
  (*child)->killTree();
  (*child)->waitEnded();
  EXPECT_EQ((*child)->collect().code, 1);
  EXPECT_TRUE(processGone(grandchild, 10000));
}

TEST(WindowsCapture, RunsHiddenWithOutputAndFindsProgramsWithTheirExtensions) {
  CaptureResult r = runCaptured({TOVRA_FAKE_JAVA, "-version"}, 20000);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("openjdk version \"17.0.9\""), std::string::npos) << r.output;

  fs::path dir = tempDir("path");
  fs::copy_file(TOVRA_FAKE_JAVA, dir / "javaw.EXE");
  std::string oldPath = getEnv("PATH");
  SetEnvironmentVariableW(L"PATH", (L"C:\\nowhere;" + dir.wstring()).c_str());
  SetEnvironmentVariableW(L"PATHEXT", L".COM;.EXE");
  // The name is given without an ending, so the match must come from PATHEXT, and the missing
  // folder listed first in PATH must not stop the search.
  EXPECT_EQ(lookPath("javaw"), (dir / "javaw.EXE").string());
  EXPECT_EQ(lookPath("java"), "");
  SetEnvironmentVariableW(L"PATH", fs::path(std::u8string(oldPath.begin(), oldPath.end())).wstring().c_str());
  fs::remove_all(dir);
}

// Wine's data protection is not bound to a user's logon secret: the round
// trip and the refusal of damaged data are shown, the binding is not.
TEST(WindowsProtect, RoundTripPlainValuesAndDamage) {
  auto p = protectSecret("", "令牌-token-123");
  ASSERT_TRUE(p.ok()) << p.msg();
  EXPECT_TRUE(isProtectedSecret(*p));
  EXPECT_EQ(p->find("token-123"), std::string::npos);
  auto back = unprotectSecret("", *p);
  ASSERT_TRUE(back.ok()) << back.msg();
  EXPECT_EQ(*back, "令牌-token-123");
  // A value that does not carry the protected form is returned as it is, and an empty secret stays
  // empty.
  EXPECT_EQ(*unprotectSecret("", "plain-old"), "plain-old");
  EXPECT_EQ(*protectSecret("", ""), "");
  std::string damaged = *p;
  // The replacement differs from whatever stood there, so the data is certain to be changed.
  damaged[damaged.size() - 6] = damaged[damaged.size() - 6] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(unprotectSecret("", damaged).ok());
}

// An empty string means the library loaded; otherwise the text is an error. The last two checks
// differ: tovra_net.dll exists but is no library, tovra_log.dll was never put in the folder.
TEST(WindowsLibraries, LoadsTheComponentLibraryFromAUnicodeFolderAndRefusesOthers) {
  fs::path dir = tempDir("库");
  fs::path dll = fs::path(TOVRA_COMPLIB_DIR) / "tovra_core.dll";
  ASSERT_TRUE(fs::exists(dll));
  fs::copy_file(dll, dir / "tovra_core.dll");
  EXPECT_EQ(testLoadLibrary((dir / "tovra_core.dll").string()), "");
  std::ofstream(dir / "tovra_net.dll") << "not a library";
  EXPECT_NE(testLoadLibrary((dir / "tovra_net.dll").string()), "");
  EXPECT_NE(testLoadLibrary((dir / "tovra_log.dll").string()), "");
  fs::remove_all(dir);
}

TEST(WindowsDataDir, AppDataBaseAndTheLegacyFolderMovedToIt) {
  fs::path base = tempDir("appdata");
  SetEnvironmentVariableW(L"APPDATA", base.wstring().c_str());
  // Asked before any folder exists: the default is only a name under APPDATA. resolveDataDir below
  // is the call that moves the old folder, with its settings, to that name.
  EXPECT_EQ(defaultDataDir(), (base / "刷TOVRA").string());
  fs::create_directories(base / "TOVRA");
  std::ofstream(base / "TOVRA" / "settings.json") << "{}";
  EXPECT_EQ(resolveDataDir(), (base / "刷TOVRA").string());
  EXPECT_TRUE(fs::exists(base / "刷TOVRA" / "settings.json"));
  EXPECT_FALSE(fs::exists(base / "TOVRA"));
  fs::remove_all(base);
}

TEST(WindowsSelfSwap, RunningExecutableRenamedAsideAndCleanedUpNextTime) {
  fs::path dir = tempDir("swap");
  fs::path exe = dir / "tovra.exe";
  fs::copy_file(TOVRA_FAKE_JAVA, exe);
  std::ofstream(dir / "tovra.exe.new", std::ios::binary) << "new build";
  std::ofstream(dir / "control.txt") << "wait";
  auto running =
      ChildProcess::start(ProcessSpec{exe.string(), {}, "", {{"FAKEJAVA_CONTROL", (dir / "control.txt").string()}}});
  ASSERT_TRUE(running.ok()) << running.msg();
  char c;
  // One byte of output proves the program has started, so the swap below meets an executable in
  // use. Windows refuses to overwrite or delete such a file but lets it be renamed.
  ASSERT_EQ((*running)->read(ChildStream::Out, &c, 1), 1);  // it runs from tovra.exe now

  EXPECT_EQ(completeStagedSwap(exe.string()), "升级替换完成：" + exe.string());
  EXPECT_EQ(slurp(exe), "new build");
  EXPECT_FALSE(fs::exists(dir / "tovra.exe.new"));
  // The old image is still running at this point and has to remain under its new name; only the
  // call made after the process has ended can delete it.
  EXPECT_TRUE(fs::exists(dir / "tovra.exe.old"));
  (*running)->killTree();
  (*running)->waitEnded();
  (*running)->collect();
  EXPECT_EQ(completeStagedSwap(exe.string()), "");  // nothing staged; the leftover goes
  EXPECT_FALSE(fs::exists(dir / "tovra.exe.old"));
  fs::remove_all(dir);
}

TEST(WindowsSockets, ListenerIsExclusiveSoASecondCopyHandsOver) {
  SocketHandle first = kNoSocket;
  int port = 0;
  // Takes the first port that can be bound, as some may be in use on the machine. The loop stops
  // on success, so port still holds the number that first listens on.
  for (int p = 47950; p < 48050 && first == kNoSocket; p++) {
    first = listenTcp("127.0.0.1", p);
    port = p;
  }
  ASSERT_NE(first, kNoSocket);
  EXPECT_EQ(listenTcp("127.0.0.1", port), kNoSocket);
  closeSocket(first);
}

TEST(WindowsHost, MemoryAndRootStore) {
  EXPECT_GT(systemTotalMemoryMB(), 0);
  auto pems = systemRootCertsPEM();
  // Has to stop the test when the list is empty, because the next line reads its first entry.
  ASSERT_FALSE(pems.empty());
  EXPECT_EQ(pems[0].rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
}
