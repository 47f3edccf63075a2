#pragma once
// Runs the real launcher executable for integration tests: a temporary data
// directory, headless, on a free loopback port, stopped by PID at the end.
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace testsupport {

namespace fs = std::filesystem;

// Polls pred every 20 ms for up to ms milliseconds; its last answer.
inline bool waitUntil(const std::function<bool()>& pred, int ms = 20000) {
  for (int i = 0; i < ms / 20; i++) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// A whole file as text; empty when it cannot be read.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline fs::path makeTempDir(const std::string& tag = "tovra") {
  std::string tmpl = (fs::temp_directory_path() / (tag + "-XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  char* p = ::mkdtemp(buf.data());
  return p ? fs::path(p) : fs::path();
}

// A port that is free right now: the kernel picks one, we release it.
inline int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

inline std::string launcherPath() { return std::string(TOVRA_BINARY_DIR) + "/tovra"; }

struct LauncherOptions {
  int port = 0;  // 0: pick a free one
  std::vector<std::string> extraArgs;
  std::map<std::string, std::string> env;  // added to (or replacing) the environment
  fs::path base;                           // APPDATA base; temporary when empty
  std::string exe;                         // executable to run; the build's by default
  std::vector<std::string> runner;         // runs exe (absolute path first), e.g. Wine for a Windows build
};

class Launcher {
 public:
  explicit Launcher(LauncherOptions o = {}) : opts_(std::move(o)) {
    base_ = opts_.base.empty() ? makeTempDir() : opts_.base;
    port_ = opts_.port ? opts_.port : freePort();
  }
  ~Launcher() { stop(); }

  // Starts the process; waits until /api/ping answers (or the process ends).
  bool start(int waitMs = 10000) {
    std::vector<std::string> args{opts_.exe.empty() ? launcherPath() : opts_.exe, "--headless", "--port",
                                  std::to_string(port_)};
    args.insert(args.end(), opts_.extraArgs.begin(), opts_.extraArgs.end());
    args.insert(args.begin(), opts_.runner.begin(), opts_.runner.end());
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; e++) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["APPDATA"] = base_.string();
    env.erase("USERPROFILE");
    // The timed update check must not leave the machine: a closed loopback
    // port unless the test serves an update server.
    env["TOVRA_URL_UPDATE"] = "http://127.0.0.1:9";
    for (const auto& [k, v] : opts_.env) env[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    outFile_ = (base_ / "launcher-stdout.txt").string();
    errFile_ = (base_ / "launcher-stderr.txt").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (exited()) return false;
      httplib::Client c("127.0.0.1", port_);
      c.set_connection_timeout(0, 200000);
      if (auto r = c.Get("/api/ping"); r && r->status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Whether the process has ended; its exit code is then exitCode().
  bool exited() {
    if (pid_ <= 0) return true;
    if (done_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      done_ = true;
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return done_;
  }
  int waitExit(int waitMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!exited() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done_ ? exitCode_ : -999;
  }
  void stop() {
    if (pid_ > 0 && !exited()) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      done_ = true;
    }
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  fs::path base() const { return base_; }
  fs::path dataDir() const { return base_ / "刷TOVRA"; }
  // Standard output, then standard error.
  std::string output() const { return standardOutput() + readAll(errFile_); }
  std::string standardOutput() const { return readAll(outFile_); }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    return c;
  }
  // Sends method path with an optional JSON body; returns status and parsed body.
  std::pair<int, Json> call(const std::string& method, const std::string& path, const std::string& body = "") const {
    auto c = client();
    httplib::Result r = method == "GET" ? c.Get(path.c_str()) : c.Post(path.c_str(), body, "application/json");
    if (!r) return {0, Json()};
    Json j = Json::parse(r->body, nullptr, false);
    return {r->status, j};
  }
  std::pair<int, Json> get(const std::string& path) const { return call("GET", path); }
  std::pair<int, Json> post(const std::string& path, const Json& body = Json::object()) const {
    return call("POST", path, body.dump());
  }
  // The current task once it has ended (null after about a minute).
  Json waitTaskEnd() const {
    for (int i = 0; i < 3000; i++) {
      auto [st, tasks] = get("/api/tasks");
      Json t = tasks.contains("task") ? tasks["task"] : Json();
      if (t.is_object() && t.value("status", "running") != "running") return t;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Json();
  }

 private:
  LauncherOptions opts_;
  fs::path base_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool done_ = false;
  int exitCode_ = -1;
  std::string outFile_, errFile_;

  static std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace testsupport
