#pragma once
// The check of the launcher's own component libraries in "libs" beside the
// executable: present, and loadable by this host's loader.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/host.h"

struct LibInfo {
  std::string Name, File, Path;
  int64_t Size = -1;
  bool OK = false;
  std::string Msg;
};

// Component names, in the order the page lists them.
const std::vector<std::string>& componentNames();
std::string libsDir();
LibInfo checkLibExists(const std::string& dir, const std::string& name, const HostProfile& host = hostProfile());
std::vector<LibInfo> checkLibs(const std::string& dir);
Json libsReply(const std::string& dir);
