/*
 * Starts a child with posix_spawn and wraps its pid and two pipe read ends in a PosixChild. The
 * parent closes its copies of the write ends, so read can reach the end of a stream once no other
 * process holds one open. waitEnded leaves the ended child unreaped and collect reaps it, so
 * killTree belongs before collect, while the pid is still reserved.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "base/files.h"
#include "base/strings.h"
#include "platform/process.h"

extern char** environ;

namespace {

class PosixChild : public ChildProcess {
 public:
  PosixChild(pid_t pid, int out, int errFd) : pid_(pid), out_(out), err_(errFd) {}
  // Closes only the pipes; it neither kills nor reaps the child, so without collect an ended child
  // stays a zombie.
  ~PosixChild() override {
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  int64_t pid() const override { return pid_; }

  int64_t read(ChildStream s, char* buf, size_t n) override {
    int fd = s == ChildStream::Out ? out_ : err_;
    for (;;) {
      ssize_t got = ::read(fd, buf, n);
      if (got >= 0) return got;
      // Errors other than an interrupt look like the end of the stream to the caller.
      if (errno != EINTR) return 0;
    }
  }

  void waitEnded() override {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }

  ChildExit collect() override {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r != pid_) return {0, strf("wait: %s", std::strerror(errno))};
    if (WIFEXITED(status)) {
      int code = WEXITSTATUS(status);
      return {code, code == 0 ? "" : strf("exit status %d", code)};
    }
    if (WIFSIGNALED(status)) {
      int sig = WTERMSIG(status);
      // Follows the shell convention: SIGKILL, signal 9, gives code 137.
      return {128 + sig, strf("signal: %s", strsignal(sig))};
    }
    return {0, ""};
  }

  // The game leads its own process group; the signal reaches every member.
  void killTree() override { ::kill(-pid_, SIGKILL); }

 private:
  pid_t pid_;
  int out_, err_;
};

std::vector<std::string> buildEnv(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::map<std::string, size_t> index;
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq == std::string::npos) continue;
    // Remembers where each name sits in env, so an override replaces the entry in place and adds
    // no duplicate.
    index[kv.substr(0, eq)] = env.size();
    env.push_back(kv);
  }
  for (const auto& [k, v] : overrides) {
    if (auto it = index.find(k); it != index.end()) {
      env[it->second] = k + "=" + v;
    } else {
      index[k] = env.size();
      env.push_back(k + "=" + v);
    }
  }
  return env;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const ProcessSpec& plan) {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return err(errnoText(errno));
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    // close may change errno, so pipe2's error is kept first.
    int e = errno;
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return err(errnoText(e));
  }
  std::vector<std::string> argStrings{plan.program};
  argStrings.insert(argStrings.end(), plan.args.begin(), plan.args.end());
  std::vector<char*> argv;
  // These pointers refer into argStrings, which must not change until the spawn is done; envp
  // relies on envStrings likewise.
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = buildEnv(plan.env);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // dup2 leaves close-on-exec off on the copies, so they survive the exec while the original pipe
  // ends are closed by it.
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  if (!plan.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, plan.workDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's own pid the group id, which is what lets killTree signal -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, plan.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // posix_spawn returns its error code, so rc is used here and not errno.
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return err(strf("fork/exec %s: %s", plan.program.c_str(), errnoText(rc).c_str()));
  }
  return std::unique_ptr<ChildProcess>(new PosixChild(pid, outPipe[0], errPipe[0]));
}
