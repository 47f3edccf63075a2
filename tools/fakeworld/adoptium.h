#pragma once
// The Adoptium API on a World: the binary endpoint answers with a redirect
// to a generated runtime archive (.tar.gz for linux, ZIP for windows) whose
// java executable is a script printing a real-looking "-version" banner,
// and the assets listing publishes each archive's SHA-256.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakeworld/fakeworld.h"

namespace fakeworld {

// A runtime archive for major and os ("linux": tar.gz with bin/java,
// "windows": ZIP with bin/java.exe and bin/javaw.exe) under a versioned top
// folder, padded with padBytes of barely compressible library data.
std::string runtimeArchive(int major, const std::string& os, size_t padBytes);
// The banner the generated runtime prints for a major.
std::string runtimeVersionText(int major);
std::string sha256Hex(const std::string& bytes);

struct AdoptiumOptions {
  std::vector<int> majors{8, 17, 21, 25};
  std::vector<std::string> oses{"linux", "windows"};
  size_t padBytes = 64 << 10;
};

class Adoptium {
 public:
  explicit Adoptium(World& w, AdoptiumOptions o = {});

  // URL path where the archive of major/os is served.
  static std::string archivePath(int major, const std::string& os);
  std::string archive(int major, const std::string& os) const;
  std::string checksum(int major, const std::string& os) const;
  // Serves other bytes as the archive; the published checksum stays.
  void replaceArchive(int major, const std::string& os, std::string bytes);
  // Publishes another checksum; empty publishes the entry without one.
  void publishChecksum(int major, const std::string& os, std::string sum);

 private:
  struct Build {
    std::string bytes, checksum;
  };
  World& w_;
  mutable std::mutex mu_;
  std::map<std::pair<int, std::string>, Build> builds_;
};

}  // namespace fakeworld
