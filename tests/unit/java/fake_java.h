#pragma once
// Fake Java executables: shell scripts that print a given "-version" banner.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/launcher.h"

namespace fakejava {

namespace fs = std::filesystem;

// Writes an executable script at path that prints banner to standard error
// and exits with code.
inline std::string write(const fs::path& path, const std::string& banner, int code = 0, const std::string& extra = "") {
  fs::create_directories(path.parent_path());
  std::ofstream out(path);
  out << "#!/bin/sh\n";
  if (!banner.empty()) out << "cat >&2 <<'EOF'\n" << banner << "\nEOF\n";
  out << extra << "exit " << code << "\n";
  out.close();
  ::chmod(path.c_str(), 0755);
  return path.string();
}

inline std::string banner(const std::string& version) {
  return "openjdk version \"" + version + "\" 2023-10-17\nOpenJDK Runtime Environment (build " + version +
         ")\nOpenJDK 64-Bit Server VM (build " + version + ", mixed mode)";
}

}  // namespace fakejava
