#pragma once
// A throwaway PostgreSQL for the tests and the benchmark: initdb and pg_ctl
// from the machine's PostgreSQL, a cluster in a temporary folder that listens
// only on a Unix socket inside that folder. The database refuses to run as
// root, so under root its programs run as the "postgres" user (Debian's
// package makes it) or, failing that, "nobody".
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pgtest {

namespace fs = std::filesystem;

// The folder holding initdb and pg_ctl: $TOVRA_PG_BIN, else the newest
// /usr/lib/postgresql/<version>/bin, else a folder on PATH; "" when none.
inline std::string postgresBin() {
  if (const char* env = std::getenv("TOVRA_PG_BIN"); env && *env) return env;
  std::string best;
  int bestVersion = -1;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    int version = std::atoi(entry.path().filename().c_str());
    if (version > bestVersion && fs::exists(entry.path() / "bin" / "pg_ctl")) {
      bestVersion = version;
      best = (entry.path() / "bin").string();
    }
  }
  if (!best.empty()) return best;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path dir = dirs.substr(start, end - start);
    if (!dir.empty() && fs::exists(dir / "initdb") && fs::exists(dir / "pg_ctl")) return dir.string();
    start = end + 1;
  }
  return "";
}

// Runs one SQL command on `url`; "" on success, else the error.
inline std::string execSql(const std::string& url, const std::string& sql) {
  PGconn* c = PQconnectdb(url.c_str());
  std::string error;
  if (PQstatus(c) != CONNECTION_OK) {
    error = PQerrorMessage(c);
  } else {
    PGresult* r = PQexec(c, sql.c_str());
    auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) error = PQresultErrorMessage(r);
    PQclear(r);
  }
  PQfinish(c);
  return error;
}

class Cluster {
 public:
  Cluster() = default;
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;
  ~Cluster() {
    if (!owned_ || dir_.empty()) return;
    stop("immediate");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Makes and starts a fresh cluster; false with error() filled on failure.
  bool start() {
    error_.clear();
    bin_ = postgresBin();
    if (bin_.empty()) return fail("PostgreSQL's programs (initdb, pg_ctl) are not installed: run scripts/bootstrap");
    if (!pickUser()) return fail("no unprivileged user (postgres or nobody) to run PostgreSQL as");
    std::string tmpl = (fs::temp_directory_path() / "tovra-pg-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return fail("cannot make a temporary folder");
    dir_ = tmpl;
    owned_ = true;
    if (::geteuid() == 0 && ::chown(dir_.c_str(), uid_, gid_) != 0) return fail("cannot hand the folder over");
    if (!run({bin_ + "/initdb", "-D", data(), "-U", "tovra", "-A", "trust", "-E", "UTF8", "--locale=C", "--no-sync"}))
      return fail("initdb failed: " + log());
    std::ofstream conf(data() + "/postgresql.conf", std::ios::app);
    conf << "listen_addresses = ''\nunix_socket_directories = '" << dir_.string()
         << "'\nport = 5432\nfsync = off\nfull_page_writes = off\n"
            "max_connections = 200\nshared_buffers = 32MB\n";
    conf.close();
    // One role signs in with a password (for the wrong-password case); every
    // other connection over the socket is trusted.
    std::ofstream hba(data() + "/pg_hba.conf", std::ios::trunc);
    hba << "local all guarded scram-sha-256\nlocal all all trust\n";
    hba.close();
    if (!startAgain()) return false;
    for (const char* sql :
         {"CREATE ROLE guarded LOGIN PASSWORD 'right-password'", "CREATE DATABASE guarded OWNER guarded"})
      if (auto e = execSql(url("postgres"), sql); !e.empty()) return fail("cannot set up the password role: " + e);
    up_ = true;
    return true;
  }

  // Uses a cluster another process started in `dir` (left running at the
  // end unless owned).
  bool attach(const fs::path& dir, bool own = false) {
    dir_ = dir;
    owned_ = own;
    bin_ = postgresBin();
    pickUser();
    if (!fs::exists(dir_ / ".s.PGSQL.5432")) return fail("no PostgreSQL listens in " + dir_.string());
    up_ = true;
    return true;
  }

  // "fast" waits for sessions to end; "immediate" drops them at once, as a
  // crash would.
  bool stop(const char* mode = "fast") {
    return run({bin_ + "/pg_ctl", "-D", data(), "-m", mode, "-w", "-t", "60", "stop"});
  }
  bool startAgain() {
    if (run({bin_ + "/pg_ctl", "-D", data(), "-l", (dir_ / "server.log").string(), "-w", "-t", "60", "start"}))
      return true;
    return fail("pg_ctl start failed: " + log());
  }

  // A new empty database and the URL that reaches it.
  std::string createDatabase(std::string& error) {
    static std::atomic<int> serial{0};
    std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
    error = execSql(url("postgres"), "CREATE DATABASE " + name + " STRATEGY = FILE_COPY");
    return error.empty() ? url(name) : "";
  }

  std::string url(const std::string& db, const std::string& userInfo = "tovra") const {
    return "postgresql://" + userInfo + "@/" + db + "?host=" + dir_.string();
  }
  const fs::path& dir() const { return dir_; }
  std::string data() const { return (dir_ / "data").string(); }
  const std::string& error() const { return error_; }
  // Started or attached.
  bool up() const { return up_; }
  // Leaves the cluster running when this object ends (another process
  // stops it).
  void release() { owned_ = false; }

 private:
  bool fail(std::string msg) {
    error_ = std::move(msg);
    return false;
  }

  bool pickUser() {
    if (::geteuid() != 0) return true;
    for (const char* name : {"postgres", "nobody"}) {
      if (passwd* pw = ::getpwnam(name)) {
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        return true;
      }
    }
    return false;
  }

  std::string log() const {
    std::ifstream in(dir_ / "tool.log");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
  }

  // Runs a PostgreSQL program to its end (as the unprivileged user under
  // root), its output into tool.log.
  bool run(std::vector<std::string> args) {
    std::string logPath = (dir_ / "tool.log").string();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) ::dup2(null, 0);
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)) _exit(126);
      ::execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  fs::path dir_;
  bool owned_ = false;
  bool up_ = false;
  std::string bin_;
  std::string error_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// The cluster a test program shares across its tests: the one ctest started
// for the whole run (its folder in the file $TOVRA_TEST_PG_CLUSTER names),
// else one of its own, stopped when the program ends.
inline Cluster& sharedCluster() {
  static Cluster cluster;
  static const bool once = [] {
    const char* state = std::getenv("TOVRA_TEST_PG_CLUSTER");
    std::string dir;
    if (state && *state) {
      std::ifstream in(state);
      std::getline(in, dir);
    }
    return (!dir.empty() && cluster.attach(dir)) || cluster.start();
  }();
  (void)once;
  return cluster;
}

}  // namespace pgtest
