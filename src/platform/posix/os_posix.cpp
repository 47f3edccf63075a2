/*
 * Answers questions about the host (paths, environment, memory, certificates, directory contents)
 * and starts programs without waiting for them. Failed lookups come back as an empty string, an
 * empty list, zero or a null pointer, with no error text; exeDir falls back to "." instead.
 * Opening a window or a path ends in startDetached, the one function here that spawns.
 */
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/files.h"
#include "platform/capture.h"
#include "platform/os.h"

extern char** environ;

std::string exePath() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string exeDir() {
  std::string p = exePath();
  auto slash = p.rfind('/');
  if (p.empty() || slash == std::string::npos) return ".";
  // "/opt/app/run" gives "/opt/app". For "/run" the slash is at index 0, where substr would give
  // an empty string, so the root is returned by name.
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string getEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string homeDir() {
  std::string h = getEnv("HOME");
  if (!h.empty()) return h;
  // Reached when HOME is unset or empty; the user database still knows the directory then.
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

const char* findBytes(const char* hay, size_t n, const char* needle, size_t m) {
  return static_cast<const char*>(::memmem(hay, n, needle, m));
}

std::string userDataBase() {
  if (std::string xdg = getEnv("XDG_DATA_HOME"); !xdg.empty()) return xdg;
  std::string home = homeDir();
  // With no home the result stays empty; appending anyway would give "/.local/share" under the
  // root.
  return home.empty() ? std::string() : home + "/.local/share";
}

std::string findAppBrowser() {
  for (const char* name : {"microsoft-edge", "google-chrome", "chromium", "chromium-browser"}) {
    std::string p = lookPath(name);
    if (!p.empty()) return p;
  }
  return {};
}

void startDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return;
  std::vector<char*> args;
  // These pointers borrow argv's strings, which outlive the spawn call below. The list must end in
  // a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own takes the child off our controlling terminal, so a Ctrl+C or hang-up
  // there does not reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ) == 0) {
    // Reap it in the background so it never lingers as a zombie.
    std::thread([pid] {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }).detach();
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
}

void openWindow(const std::string& url, const std::string& profileDir) {
  std::string browser = findAppBrowser();
  if (browser.empty()) {
    // Without one of the known browsers the desktop's default handler gets the address; window
    // size and profile do not apply then.
    startDetached({"xdg-open", url});
    return;
  }
  ::mkdir(profileDir.c_str(), 0755);
  startDetached({browser, "--app=" + url, "--window-size=1380,880", "--window-position=80,60",
                 "--user-data-dir=" + profileDir, "--no-first-run", "--no-default-browser-check",
                 "--disable-features=msEdgeSidebarV2,msEdgeImmersiveSidebar", "--hide-crash-restore-bubble"});
}

void openPath(const std::string& path) { startDetached({"xdg-open", path}); }

std::FILE* openAppendFile(const std::string& path) {
  // O_APPEND puts each write at the current end of the file, even with several writers; O_CLOEXEC
  // keeps the descriptor out of programs started later.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "ab");
  // On success the stream owns fd and fclose closes it; on failure it is still ours to close.
  if (!f) ::close(fd);
  return f;
}

void parkForever() {
  // pause returns after a signal handler has run, hence the loop.
  for (;;) ::pause();
}

std::vector<DirEntry> listDir(const std::string& dir) {
  std::vector<DirEntry> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  int fd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    DirEntry ent;
    ent.name = e->d_name;
    struct stat st {};
    // Flag 0 follows symbolic links. A dangling link fails here but is still listed, with statOk
    // left unset by this code.
    if (::fstatat(fd, e->d_name, &st, 0) == 0) {
      ent.statOk = true;
      ent.isDir = S_ISDIR(st.st_mode);
      ent.size = static_cast<int64_t>(st.st_size);
      ent.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
    }
    out.push_back(std::move(ent));
  }
  ::closedir(d);
  return out;
}

int64_t systemTotalMemoryMB() {
  struct sysinfo si {};
  if (::sysinfo(&si) != 0) return 0;
  // totalram counts units of mem_unit bytes: 2097152 units of 4096 bytes give 8192 MB.
  return static_cast<int64_t>(si.totalram) * si.mem_unit / (1024 * 1024);
}

std::vector<std::string> systemRootCertsPEM() {
  for (const char* p : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                        "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"}) {
    // The first readable bundle decides: if reading it then fails, the list is empty and later
    // paths are not tried.
    if (::access(p, R_OK) == 0) {
      auto data = readFile(p);
      return data.ok() ? std::vector<std::string>{*data} : std::vector<std::string>{};
    }
  }
  return {};
}

void tuneAllocator() {
#if defined(__GLIBC__)
  // Blocks below 32 MiB come from the heap, and up to 64 MiB of free heap
  // stays mapped between requests.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}
