#pragma once
// Featured bundles: mod archives carried inside the executable, installed
// together into the current instance's mods folder.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

class App;

struct FeaturedMod {
  std::string File, Title, Role;
};
struct FeaturedPack {
  std::string ID, Name, Desc, MC;
  bool Installed = false;
  std::vector<FeaturedMod> Mods;
};
Json featuredPacksJson(const std::vector<FeaturedPack>& packs);

// The built-in table with Installed computed for the current instance.
std::vector<FeaturedPack> featuredList(App& app);
// Whether the instance holds an installed Fabric loader for mc.
bool hasFabricLoader(App& app, const std::string& mc);
Status installFeatured(App& app, const std::string& id);
// The embedded archive "featured/<file>"; empty view when it is not built in.
std::string_view featuredArchive(const std::string& file);
