/*
 * Lists the built-in mod packs and installs one by writing its embedded archives into the
 * instance's mods folder. featuredTable feeds both paths: featuredList copies it and works out
 * Installed from the disk, while installFeatured finds a pack by id, checks what it depends on and
 * writes its files. The bytes come from the executable through featuredArchive, so installing
 * needs no download.
 */
#include "mods/featured.h"

#include <span>

#include "app/app.h"
#include "app/log.h"
#include "base/embedded.h"
#include "base/files.h"
#include "base/strings.h"
#include "mods/resources.h"
#include "versions/installed.h"

// Generated at build time from the featured archives (or their stand-ins).
std::span<const EmbeddedFile> embeddedFeaturedFiles();

namespace {

const std::vector<FeaturedPack>& featuredTable() {
  static const std::vector<FeaturedPack> table = {
      {"villager",
       "村民世界",
       "村庄扩建与繁荣，村庄更大更有生气",
       "26.3",
       false,
       {{"towns-and-towers.jar", "城镇与高塔（村庄扩建）", "主模组"}, {"dorvane-lib.jar", "Dorvane Lib", "前置库"}}},
      {"pvp",
       "PVP 世界",
       "战斗大修：连击动画、攻击手感、命中判定",
       "26.3",
       false,
       {{"fabric-api.jar", "Fabric API", "前置库"},
        {"cloth-config.jar", "Cloth Config", "前置库"},
        {"player-animation-library.jar", "Player Animation Library", "前置库"},
        {"better-combat.jar", "Better Combat（战斗大修）", "主模组"}}},
      {"utility",
       "实用管理",
       "物品配方查询 + 小地图导航",
       "26.3",
       false,
       {{"quibconfig.jar", "QuibConfig", "前置库"},
        {"fabric-api.jar", "Fabric API", "前置库"},
        {"jei.jar", "JEI（配方查询）", "主模组"},
        {"pelmos-minimap.jar", "Pelmo 小地图", "主模组"}}},
      {"performance",
       "性能优化",
       "渲染与逻辑优化 + 光影支持，帧率暴涨、光影直开",
       "26.3",
       false,
       {{"sodium.jar", "Sodium（渲染优化）", "主模组"},
        {"lithium.jar", "Lithium（逻辑优化）", "主模组"},
        {"iris.jar", "Iris Shaders（光影）", "主模组"}}},
  };
  return table;
}

}  // namespace

Json featuredPacksJson(const std::vector<FeaturedPack>& packs) {
  Json out = Json::array();
  for (const auto& p : packs) {
    Json mods = Json::array();
    for (const auto& m : p.Mods) mods.push_back(Json{{"file", m.File}, {"title", m.Title}, {"role", m.Role}});
    out.push_back(Json{
        {"id", p.ID}, {"name", p.Name}, {"desc", p.Desc}, {"mc", p.MC}, {"installed", p.Installed}, {"mods", mods}});
  }
  return out;
}

std::vector<FeaturedPack> featuredList(App& app) {
  // A copy, so the Installed flags set below do not reach the shared static table.
  std::vector<FeaturedPack> packs = featuredTable();
  std::string mods = resourceDir(app, "mods");
  for (auto& p : packs) {
    // Starts true and is cleared by the first absent file. Only the file name is checked, so a
    // file that two packs share, such as fabric-api.jar, counts for both.
    p.Installed = true;
    for (const auto& m : p.Mods)
      if (!isRegularFile(joinPath(mods, m.File))) {
        p.Installed = false;
        break;
      }
  }
  return packs;
}

// Expects the layout that loaderVersionName produces: for "26.3", a folder like "26.3-fabric-1.0"
// holding "26.3-fabric-1.0.json". A folder without its descriptor does not count. When the
// versions folder cannot be opened, ec is set, the loop never runs and the answer is false.
bool hasFabricLoader(App& app, const std::string& mc) {
  const std::string prefix = mc + "-fabric-";
  std::error_code ec;
  for (fs::directory_iterator it(joinPath(app.instanceDir(), "versions"), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0 || !it->is_directory(ec)) continue;
    if (isRegularFile(joinPath(it->path().string(), name + ".json"))) return true;
  }
  return false;
}

std::string_view featuredArchive(const std::string& file) {
  for (const auto& f : embeddedFeaturedFiles())
    if (f.name == file) return f.data;
  // An unknown name and a zero-length archive look alike to installFeatured, which reports both as
  // missing.
  return {};
}

Status installFeatured(App& app, const std::string& id) {
  const FeaturedPack* pack = nullptr;
  for (const auto& p : featuredTable())
    if (p.ID == id) pack = &p;
  if (!pack) return err("未知的精选包：" + id);
  // Both prerequisites are checked before the mods folder is created, so a refusal writes nothing.
  if (!readVersionJSON(app, pack->MC).ok()) return err(strf("请先安装原版 %s（这些模组针对该版本）", pack->MC.c_str()));
  if (!hasFabricLoader(app, pack->MC)) return err(strf("请先为 %s 安装 Fabric 加载器，再安装模组", pack->MC.c_str()));
  std::string mods = resourceDir(app, "mods");
  if (Status st = makeDirs(mods); !st.ok()) return st;
  int written = 0;
  for (const auto& m : pack->Mods) {
    std::string_view bytes = featuredArchive(m.File);
    if (bytes.empty()) return err("内置模组缺失：" + m.File);
    // Files go out in table order, and the first failure stops the pack with the earlier files
    // left in place.
    if (Status st = writeFile(joinPath(mods, m.File), bytes); !st.ok()) return st;
    written++;
  }
  logf("已安装精选包「%s」：%d 个文件", pack->Name.c_str(), written);
  return {};
}
