#pragma once
// Player skins of the current instance: PNG files under "skins", one of them
// marked current in the settings.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

class App;

struct SkinInfo {
  std::string Name;  // file name without its extension
  std::string File;
  int64_t Size = 0;
  bool Current = false;
};

// Skin files above this size are refused (a skin is a small image).
inline constexpr size_t kMaxSkinBytes = 2u << 20;

// Trimmed; every code point other than an ASCII letter, digit, "-" or "_"
// becomes "_"; empty becomes "steve".
std::string sanitizeSkinName(std::string_view name);

// Sorted by name; "current" marks the file named in the settings.
std::vector<SkinInfo> listSkins(App& app);
Json skinsJson(const std::vector<SkinInfo>& list);
// Stores a PNG under the cleaned name and makes it current; the stored file
// name.
Result<std::string> saveSkinUpload(App& app, const std::string& name, std::string_view data);
// Marks file current (stored as given; empty clears it).
void setSkin(App& app, const std::string& file);
// The file of a skin named in a request, when it exists inside the skins
// folder (links out of it included in the refusal).
Result<std::string> skinPath(App& app, const std::string& file);
