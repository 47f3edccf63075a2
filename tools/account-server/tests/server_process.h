#pragma once
// Runs the real tovra-account-server for the tests: a temporary folder for
// the database (or a database named by the caller) and its log, a free
// loopback port read back from its first line of output, stopped by PID at
// the end.
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"

namespace fs = std::filesystem;

inline fs::path makeTempDir(const std::string& tag) {
  // mkdtemp writes the final name over the six X's, so it needs a writable string.
  std::string tmpl = (fs::temp_directory_path() / (tag + "-XXXXXX")).string();
  return ::mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
}

struct Exchange {
  int status = 0;  // 0: no reply at all
  Json body;
  httplib::Headers headers;
};

class ServerProcess {
 public:
  // `database`: what --database gets ("": accounts.db in the folder).
  explicit ServerProcess(std::vector<std::string> extraArgs = {}, fs::path dir = {}, std::string database = "")
      : dir_(dir.empty() ? makeTempDir("tovra-acct") : dir),
        ownsDir_(dir.empty()),
        extra_(std::move(extraArgs)),
        database_(database.empty() ? (dir_ / "accounts.db").string() : std::move(database)),
        logPath_(dir_ / ("server" + std::to_string(serial()++) + ".log")) {}
  ~ServerProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (ownsDir_) fs::remove_all(dir_, ec);
  }

  fs::path dir() const { return dir_; }
  fs::path db() const { return dir_ / "accounts.db"; }
  int port() const { return port_; }

  // Starts the server and waits for its URL line (false when it never came).
  bool start() {
    std::vector<std::string> args{ACCOUNT_SERVER_EXE, "--database", database_, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), extra_.begin(), extra_.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return false;
    std::string logPath = logPath_.string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addopen(&fa, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    exited_ = false;
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (rc == 0 && line.find('\n') == std::string::npos && ::poll(&p, 1, 15000) == 1) {
      char buf[256];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    const std::string prefix = "http://127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) return false;
    port_ = std::atoi(line.c_str() + prefix.size());
    return port_ > 0;
  }

  // SIGTERM, then the exit code (-1: killed by a signal).
  int stop() {
    if (pid_ <= 0 || exited_) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string log() const {
    std::ifstream in(logPath_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // `forwardedFor`: an X-Forwarded-For header, as a proxy in front would send.
  Exchange call(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& token = "", const std::string& forwardedFor = "") const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    if (!forwardedFor.empty()) h.emplace("X-Forwarded-For", forwardedFor);
    httplib::Result r = method == "GET"    ? c.Get(path.c_str(), h)
                        : method == "POST" ? c.Post(path.c_str(), h, body, "application/json")
                                           : c.Delete(path.c_str(), h);
    if (!r) return {};
    return Exchange{r->status, Json::parse(r->body, nullptr, false), r->headers};
  }
  Exchange post(const std::string& path, const Json& body, const std::string& token = "") const {
    return call("POST", path, body.dump(), token);
  }
  Exchange get(const std::string& path, const std::string& token = "") const { return call("GET", path, "", token); }
  // A POST a proxy forwards for `client`.
  Exchange postFrom(const std::string& client, const std::string& path, const Json& body) const {
    return call("POST", path, body.dump(), "", client);
  }

 private:
  static std::atomic<int>& serial() {
    static std::atomic<int> n{0};
    return n;
  }

  fs::path dir_;
  bool ownsDir_;
  std::vector<std::string> extra_;
  std::string database_;
  fs::path logPath_;
  pid_t pid_ = -1;
  bool exited_ = true;
  int port_ = 0;
};
