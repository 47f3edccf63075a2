/*
 * Runs a helper program with its output captured through a pipe, and searches PATH for
 * executables. runCaptured spawns the child in its own process group, reads until the pipe closes
 * or the deadline passes, then reaps the child or kills the group.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/strings.h"
#include "platform/capture.h"
#include "platform/os.h"

extern char** environ;

namespace {

// Zero or negative once the deadline has passed; a remainder below one millisecond also counts as
// zero.
long long msLeft(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
}

// Reaps pid, waiting at most until deadline; true when it has exited.
bool reapUntil(pid_t pid, int& status, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // An error other than an interrupted call also ends the wait, since asking again would not
    // help.
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (msLeft(deadline) <= 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

CaptureResult runCaptured(const std::vector<std::string>& argv, int timeoutMs, size_t maxOutput) {
  CaptureResult out;
  if (argv.empty()) return out;
  int fds[2];
  // Close-on-exec keeps the pipe out of programs started by other threads; a stray copy of the
  // write end would hold back the end of output.
  if (::pipe2(fds, O_CLOEXEC) != 0) return out;

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // A helper that reads its input gets end of file at once instead of waiting.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a timeout also ends whatever it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own pid becomes the group id, so the kill below can address the
  // group as -pid.
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] has to be a path, such as lookPath returns.
  int rc = ::posix_spawn(&pid, cargv[0], &fa, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return out;
  }
  out.started = true;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[8192];
  for (;;) {
    long long left = msLeft(deadline);
    if (left <= 0) {
      out.timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int pr = ::poll(&p, 1, static_cast<int>(left));
    if (pr < 0 && errno == EINTR) continue;
    if (pr == 0) continue;  // deadline re-checked above
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output: every writer has closed the pipe
    // With a limit of 65536 and 65000 bytes held, a read of 8192 adds 536. Reading goes on after
    // that, because a full pipe would block the program.
    size_t room = out.output.size() < maxOutput ? maxOutput - out.output.size() : 0;
    out.output.append(buf, std::min(room, static_cast<size_t>(n)));
  }
  ::close(fds[0]);

  int status = 0;
  // The extra half second lets a program that closed its output just before the deadline finish
  // exiting.
  bool exited = !out.timedOut && reapUntil(pid, status, deadline + std::chrono::milliseconds(500));
  if (!exited) {
    out.timedOut = true;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return out;
  }
  // A program ended by a signal keeps exitCode at -1.
  if (WIFEXITED(status)) out.exitCode = WEXITSTATUS(status);
  return out;
}

std::string lookPath(const std::string& name) {
  if (name.empty()) return {};
  for (const auto& dir : split(getEnv("PATH"), ':')) {
    if (dir.empty()) continue;
    std::string cand = dir + "/" + name;
    struct stat st {};
    // Folders usually carry the execute bit too, hence the test for a regular file; stat follows
    // links, so a link to a program counts.
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
  }
  return {};
}
