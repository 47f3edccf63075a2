#include "fakeworld/adoptium.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/strings.h"

namespace fakeworld {

namespace {

std::string archName(const std::string&) { return "x64"; }

// Major 8 has its own naming scheme, while 17 gives "jdk-17.0.1+12-jre". The assets listing
// reports this same string as release_name, so it matches the folder inside the archive.
std::string topFolder(int major) { return major == 8 ? "jdk8u392-b08-jre" : strf("jdk-%d.0.1+12-jre", major); }

// The quoted 'EOF' stops the shell from expanding anything in the banner, and the text goes to
// stderr, where java prints its version. Arguments are ignored.
std::string javaScript(int major) {
  std::string v = runtimeVersionText(major);
  return strf(
      "#!/bin/sh\n"
      "cat >&2 <<'EOF'\n"
      "openjdk version \"%s\" 2023-10-17\n"
      "OpenJDK Runtime Environment Temurin-%s (build %s)\n"
      "OpenJDK 64-Bit Server VM Temurin-%s (build %s, mixed mode)\n"
      "EOF\n",
      v.c_str(), v.c_str(), v.c_str(), v.c_str(), v.c_str());
}

// Pseudo-random text over a small alphabet: compresses about as well as
// class libraries do, so gzip does real work.
std::string padding(size_t n, uint64_t seed) {
  // mt19937_64 is fully specified by the C++ standard, so a given seed yields the same text on any
  // platform.
  std::mt19937_64 rng(seed);
  std::string s(n, ' ');
  static const char kAlpha[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP0123456789/._;()";
  // The - 1 leaves out the terminating zero that sizeof counts.
  for (size_t i = 0; i < n; i++) s[i] = kAlpha[rng() % (sizeof kAlpha - 1)];
  return s;
}

struct FileEntry {
  std::string name, data;
  unsigned mode;
};

std::vector<FileEntry> runtimeFiles(int major, const std::string& os, size_t padBytes) {
  std::string top = topFolder(major) + "/";
  std::vector<FileEntry> files;
  if (os == "windows") {
    files.push_back({top + "bin/java.exe", javaScript(major), 0755});
    files.push_back({top + "bin/javaw.exe", javaScript(major), 0755});
  } else {
    files.push_back({top + "bin/java", javaScript(major), 0755});
  }
  files.push_back({top + "release", strf("JAVA_VERSION=\"%s\"\n", runtimeVersionText(major).c_str()), 0644});
  // Seeding with the major makes the padding differ between majors, while the linux and windows
  // archives of one major share it. With padBytes 0 the file is left out altogether.
  if (padBytes > 0) files.push_back({top + "lib/modules", padding(padBytes, static_cast<uint64_t>(major)), 0644});
  return files;
}

std::string tempPath(const char* ext) {
  // The process id separates parallel test processes, and the atomic counter separates calls and
  // threads within one.
  static std::atomic<unsigned> n{0};
  return (std::filesystem::temp_directory_path() / strf("fakeworld-rt-%d-%u%s", static_cast<int>(::getpid()), n++, ext))
      .string();
}

std::string readAndRemove(const std::string& path) {
  std::string data;
  {
    // The inner scope closes the stream before the file is removed. A file that cannot be opened
    // reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::remove(path.c_str());
  return data;
}

std::string tarGz(const std::vector<FileEntry>& files) {
  std::string path = tempPath(".tar.gz");
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, path.c_str());
  for (const auto& f : files) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, f.name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, f.mode);
    // A tar header comes before its data and contains the length, so the size has to be set before
    // the header is written.
    archive_entry_set_size(e, static_cast<la_int64_t>(f.data.size()));
    archive_write_header(a, e);
    archive_write_data(a, f.data.data(), f.data.size());
    archive_entry_free(e);
  }
  // Closing writes the end of the archive and flushes gzip, so the file is complete only after
  // this and must not be read earlier.
  archive_write_close(a);
  archive_write_free(a);
  return readAndRemove(path);
}

std::string zipOf(const std::vector<FileEntry>& files) {
  std::string path = tempPath(".zip");
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) return {};
  for (const auto& f : files) {
    // The final 0 leaves the buffer with the caller. libzip reads it during zip_close, so files
    // has to stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, f.data.data(), f.data.size(), 0);
    zip_file_add(z, f.name.c_str(), src, ZIP_FL_ENC_UTF_8);
  }
  zip_close(z);
  return readAndRemove(path);
}

}  // namespace

std::string runtimeVersionText(int major) { return major == 8 ? "1.8.0_392" : strf("%d.0.1", major); }

std::string sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // n becomes 32 for SHA-256, which gives 64 hex digits.
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  return hexLower(md, n);
}

// Any os other than "windows" gets the tar.gz form, the same split archivePath makes for the
// extension.
std::string runtimeArchive(int major, const std::string& os, size_t padBytes) {
  auto files = runtimeFiles(major, os, padBytes);
  return os == "windows" ? zipOf(files) : tarGz(files);
}

// For 17 and "linux" this gives "/downloads/temurin/OpenJDK17U-jre_x64_linux_hotspot.tar.gz".
std::string Adoptium::archivePath(int major, const std::string& os) {
  std::string ext = os == "windows" ? "zip" : "tar.gz";
  return strf("/downloads/temurin/OpenJDK%dU-jre_%s_%s_hotspot.%s", major, archName(os).c_str(), os.c_str(),
              ext.c_str());
}

Adoptium::Adoptium(World& w, AdoptiumOptions o) : w_(w) {
  for (int major : o.majors)
    for (const auto& os : o.oses) {
      Build b;
      b.bytes = runtimeArchive(major, os, o.padBytes);
      b.checksum = sha256Hex(b.bytes);
      // The World gets its own copy here, before b is moved into the map on the next line.
      w_.addFile(archivePath(major, os), b.bytes);
      builds_[{major, os}] = std::move(b);
    }

  // /v3/binary/latest/<M>/ga/<os>/<arch>/jre/hotspot/normal/eclipse
  w_.handlePrefix("/v3/binary/latest/", [this](const Request& req, Response& res) {
    auto parts = split(req.path, '/');  // "", v3, binary, latest, M, ga, os, arch, jre, hotspot, normal, eclipse
    if (parts.size() != 12 || parts[5] != "ga" || parts[8] != "jre" || parts[9] != "hotspot" || parts[10] != "normal" ||
        parts[11] != "eclipse") {
      res.setJson(Json{{"errorMessage", "Not found"}}, 404);
      return;
    }
    // atoi turns text that is not a number into 0, which then fails the lookup like an unknown
    // major.
    int major = std::atoi(parts[4].c_str());
    std::lock_guard lk(mu_);
    if (!builds_.count({major, parts[6]}) || parts[7] != "x64") {
      res.setJson(Json{{"errorMessage", "No releases match the request"}}, 404);
      return;
    }
    res.status = 307;
    res.headers.emplace_back("Location", w_.baseURL() + archivePath(major, parts[6]));
    res.setText("", 307);
  });

  // /v3/assets/latest/<M>/hotspot?architecture=&image_type=jre&os=&vendor=eclipse
  w_.handlePrefix("/v3/assets/latest/", [this](const Request& req, Response& res) {
    auto parts = split(req.path, '/');  // "", v3, assets, latest, M, hotspot
    if (parts.size() != 6 || parts[5] != "hotspot") {
      res.setJson(Json{{"errorMessage", "Not found"}}, 404);
      return;
    }
    int major = std::atoi(parts[4].c_str());
    std::string os = req.param("os"), arch = req.param("architecture");
    // Held while the reply is built, because it points into the map entry that the setters may
    // change from another thread.
    std::lock_guard lk(mu_);
    Json list = Json::array();
    auto it = builds_.find({major, os});
    // A query that matches nothing still gets status 200, with an empty array, unlike the 404 of
    // the binary endpoint.
    if (it != builds_.end() && arch == "x64" && req.param("image_type") == "jre" && req.param("vendor") == "eclipse") {
      Json pkg{{"link", w_.baseURL() + archivePath(major, os)},
               {"name", archivePath(major, os).substr(archivePath(major, os).rfind('/') + 1)},
               {"size", it->second.bytes.size()}};
      // An empty checksum drops the key instead of publishing an empty string.
      if (!it->second.checksum.empty()) pkg["checksum"] = it->second.checksum;
      list.push_back(
          Json{{"binary",
                {{"architecture", arch}, {"image_type", "jre"}, {"jvm_impl", "hotspot"}, {"os", os}, {"package", pkg}}},
               {"release_name", topFolder(major)},
               {"vendor", "eclipse"},
               {"version", {{"major", major}, {"semver", runtimeVersionText(major)}}}});
    }
    res.setJson(list);
  });
}

std::string Adoptium::archive(int major, const std::string& os) const {
  std::lock_guard lk(mu_);
  auto it = builds_.find({major, os});
  return it == builds_.end() ? std::string() : it->second.bytes;
}

std::string Adoptium::checksum(int major, const std::string& os) const {
  std::lock_guard lk(mu_);
  auto it = builds_.find({major, os});
  return it == builds_.end() ? std::string() : it->second.checksum;
}

void Adoptium::replaceArchive(int major, const std::string& os, std::string bytes) {
  std::lock_guard lk(mu_);
  // The listing's size follows the new bytes while its checksum keeps the old value, so a client
  // can be shown a mismatch. A pair not built before is created here with no checksum.
  builds_[{major, os}].bytes = bytes;
  w_.addFile(archivePath(major, os), std::move(bytes));
}

void Adoptium::publishChecksum(int major, const std::string& os, std::string sum) {
  std::lock_guard lk(mu_);
  // For an unknown pair this creates an entry without bytes and adds no file to the World, so
  // replaceArchive has to supply the archive.
  builds_[{major, os}].checksum = std::move(sum);
}

}  // namespace fakeworld
