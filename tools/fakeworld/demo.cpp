/*
 * Packs the machine's own Java into a runtime archive and publishes demo versions that run on it.
 * setupDemo drives the rest: it reads the compiled class, finds the Java home, reads its major,
 * packs the home in memory, hands checksum and archive to Adoptium, and then adds the versions.
 * The first step that fails returns its error, and nothing is published before the packing has
 * succeeded.
 */
#include "fakeworld/demo.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "base/files.h"
#include "base/strings.h"
#include "fakeworld/testgame.h"
#include "platform/os.h"

namespace fakeworld {

namespace {

// libarchive's write callback: the return value tells it how many bytes were taken, and the string
// takes them all.
la_ssize_t appendToString(struct archive*, void* out, const void* data, size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), n);
  return static_cast<la_ssize_t>(n);
}

Status addFile(struct archive* a, const fs::path& file, const std::string& name, fs::perms perms) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec) return err(file.string() + ": " + ec.message());
  std::ifstream in(file, std::ios::binary);
  if (!in) return err("cannot read " + file.string());
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  // The mask keeps the nine rwx bits and drops setuid, setgid and sticky.
  archive_entry_set_perm(e, static_cast<unsigned>(perms) & 0777);
  archive_entry_set_size(e, static_cast<la_int64_t>(size));
  int rc = archive_write_header(a, e);
  archive_entry_free(e);
  if (rc != ARCHIVE_OK) return err(std::string("tar: ") + archive_error_string(a));
  std::string buf(1 << 20, '\0');
  // The last read usually comes up short and fails, yet gcount still reports its bytes. A 2.5 MiB
  // file gives two full chunks, then half of one, then a read of 0 that ends the loop.
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
    if (archive_write_data(a, buf.data(), static_cast<size_t>(in.gcount())) < 0)
      return err(std::string("tar: ") + archive_error_string(a));
  return {};
}

// Every regular file under dir (links followed), as top/rel.
Status addTree(struct archive* a, const fs::path& home, const std::string& sub, const std::string& top) {
  fs::path root = home / sub;
  std::error_code ec;
  // status follows links, so "release" may be a link to a file. A part the home lacks is skipped
  // without error, as with "conf" in a Java 8 home.
  auto st = fs::status(root, ec);
  if (fs::is_regular_file(st)) return addFile(a, root, top + "/" + sub, st.permissions());
  if (!fs::is_directory(st)) return {};
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    if (fs::is_regular_file(it->path(), ec2)) files.push_back(it->path());  // a dangling link is neither
  }
  // A failed step of the iterator ends the loop above with ec set, so a partly listed tree is
  // reported here instead of being packed.
  if (ec) return err(root.string() + ": " + ec.message());
  // Directory order is unspecified; sorting keeps the order of entries the same between runs.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    if (f.filename() == "src.zip") continue;                        // sources, not runtime
    std::string rel = f.lexically_relative(home).generic_string();  // the name in the home, not the link's target
    if (Status s = addFile(a, f, top + "/" + rel, fs::status(f, ec).permissions()); !s.ok()) return s;
  }
  return {};
}

}  // namespace

const std::vector<std::string>& demoVersionIds() {
  static const std::vector<std::string> ids = {"1.16.5-demo", "1.20.1-demo", "1.21-demo"};
  return ids;
}

Result<std::string> machineJavaHome() {
  // The whole PATH is searched for javac before java is tried, so a JDK wins over a plain runtime
  // that stands earlier in PATH.
  for (const char* tool : {"javac", "java"}) {
    for (const auto& dir : split(getEnv("PATH"), ':')) {
      if (dir.empty()) continue;
      std::string candidate = joinPath(dir, tool);
      if (::access(candidate.c_str(), X_OK) != 0) continue;
      std::error_code ec;
      fs::path real = fs::canonical(candidate, ec);  // through /etc/alternatives and the like
      if (ec) continue;
      // Goes up from <home>/bin/javac to <home>. A wrapper script elsewhere resolves to a folder
      // that fails the check below, and the search goes on.
      fs::path home = real.parent_path().parent_path();
      if (isRegularFile((home / "bin" / "java").string()) && isDir((home / "lib").string())) return home.string();
    }
  }
  return err("PATH 上没有 javac 或 java");
}

int javaHomeMajor(const std::string& home) {
  auto release = readFile(joinPath(home, "release"));
  if (!release.ok()) return 0;
  for (const auto& line : split(*release, '\n')) {
    if (!startsWith(line, "JAVA_VERSION=")) continue;
    // 13 is the length of "JAVA_VERSION=". The value "17.0.9" loses its opening quote and atoi
    // stops at the dot, giving 17; "1.8.0_392" also loses the "1." and gives 8.
    std::string v = trim(line.substr(13));
    if (!v.empty() && v.front() == '"') v = v.substr(1);
    if (startsWith(v, "1.")) v = v.substr(2);  // 1.8.0_392 is Java 8
    return std::atoi(v.c_str());
  }
  return 0;
}

Result<std::string> packJavaHome(const std::string& home, const std::string& topFolder) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  // Loopback transfer is cheap, the packing is what the demo waits for.
  archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  archive_write_set_format_pax_restricted(a);
  // Keeps libarchive from padding the final block, so the string ends where the gzip data ends.
  archive_write_set_bytes_in_last_block(a, 1);
  Status st;
  if (archive_write_open(a, &out, nullptr, appendToString, nullptr) != ARCHIVE_OK)
    st = err(std::string("tar: ") + archive_error_string(a));
  for (const char* sub : {"bin", "conf", "lib", "release"}) {
    // After a failure the remaining parts are skipped, but the archive is still closed and freed
    // below.
    if (!st.ok()) break;
    st = addTree(a, home, sub, topFolder);
  }
  // Closing flushes the remaining compressed bytes into out, so out is complete only after this.
  archive_write_close(a);
  archive_write_free(a);
  if (!st.ok()) return st.error();
  return out;
}

Result<DemoSummary> setupDemo(Game& game, Adoptium& adoptium, const std::string& gameClassDir) {
  auto gameClass = readFile(joinPath(gameClassDir, "DemoGame.class"));
  if (!gameClass.ok()) return err("演示游戏未编译（构建时需要 javac）：" + gameClass.msg());
  auto home = machineJavaHome();
  if (!home.ok()) return home.error();
  DemoSummary sum;
  sum.javaHome = *home;
  sum.major = javaHomeMajor(*home);
  // Also catches the 0 that javaHomeMajor returns when the release file is missing or has no
  // version.
  if (sum.major < 8) return err("无法读出 " + *home + " 的 Java 版本");
  auto archive = packJavaHome(*home, strf("jdk-%d-demo", sum.major));
  if (!archive.ok()) return archive.error();
  sum.archiveBytes = archive->size();
  // The size and the checksum are both taken before the next line moves the archive away.
  adoptium.publishChecksum(sum.major, "linux", sha256Hex(*archive));
  adoptium.replaceArchive(sum.major, "linux", std::move(*archive));

  std::string jar = Game::makeJar({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: DemoGame\r\n\r\n"},
                                   {"DemoGame.class", *gameClass}});
  TestGameOptions o;
  o.libraries = 2;
  o.nativesJars = 0;
  o.mainClass = "DemoGame";
  // Ties the versions to the major whose runtime was just published.
  o.javaMajor = sum.major;
  int month = 1;
  for (const auto& id : demoVersionIds()) {
    // The ids run oldest first, so the three versions are dated January, February and March 2024.
    o.releaseTime = strf("2024-%02d-01T00:00:00+00:00", month++);
    addTestGameVersion(game, id, jar, o);
  }
  return sum;
}

}  // namespace fakeworld
