#include "app/settings.h"

#include <cstdio>

#include "base/files.h"
#include "base/strings.h"
#include "platform/durable.h"
#include "platform/os.h"

namespace {

Json listOrNull(Json arr) { return arr.empty() ? Json(nullptr) : arr; }

// Typed setters used while decoding: a value of another type is skipped,
// null keeps the field.
void takeStr(std::string& f, const Json& v) {
  if (v.is_string()) f = v.get<std::string>();
}
void takeInt(long long& f, const Json& v) {
  if (v.is_number_integer()) f = v.get<long long>();
}
void takeBool(bool& f, const Json& v) {
  if (v.is_boolean()) f = v.get<bool>();
}
// A list of two-text records ({"name","address"} or {"name","dir"}).
template <class T>
void takePairs(std::vector<T>& f, const Json& v, const char* secondKey, std::string T::*second) {
  if (!v.is_array()) return;
  std::vector<T> out;
  for (const auto& e : v) {
    T item;
    if (const Json* n = jFindCI(e, "name")) takeStr(item.name, *n);
    if (const Json* x = jFindCI(e, secondKey)) takeStr(item.*second, *x);
    out.push_back(item);
  }
  f = std::move(out);
}
// Entries that do not fit are dropped, and the list is cut at its bound.
void takeServers(std::vector<Server>& f, const Json& v) {
  takePairs(f, v, "address", &Server::address);
  std::erase_if(f, [](const Server& s) { return !serverProblem(s).empty(); });
  if (f.size() > kMaxServers) f.resize(kMaxServers);
}
void takeInstances(std::vector<Instance>& f, const Json& v) { takePairs(f, v, "dir", &Instance::dir); }

std::string envOr(const char* name, const char* fallback) {
  std::string v = trim(getEnv(name));
  while (!v.empty() && v.back() == '/') v.pop_back();
  return v.empty() ? fallback : v;
}

ServiceURLs readServiceURLs() {
  ServiceURLs u;
  u.meta = envOr("TOVRA_URL_META", "https://piston-meta.mojang.com");
  u.libraries = envOr("TOVRA_URL_LIBRARIES", "https://libraries.minecraft.net");
  u.resources = envOr("TOVRA_URL_RESOURCES", "https://resources.download.minecraft.net");
  u.bmclapi = envOr("TOVRA_URL_BMCLAPI", "https://bmclapi2.bangbang93.com");
  u.adoptium = envOr("TOVRA_URL_ADOPTIUM", "https://api.adoptium.net");
  u.fabricMeta = envOr("TOVRA_URL_FABRIC_META", "https://meta.fabricmc.net");
  u.quiltMeta = envOr("TOVRA_URL_QUILT_META", "https://meta.quiltmc.org");
  u.curseforge = envOr("TOVRA_URL_CURSEFORGE", "https://www.curseforge.com");
  u.msLogin = envOr("TOVRA_URL_MS_LOGIN", "https://login.live.com");
  u.xblUser = envOr("TOVRA_URL_XBL_USER", "https://user.auth.xboxlive.com");
  u.xsts = envOr("TOVRA_URL_XSTS", "https://xsts.auth.xboxlive.com");
  u.mcServices = envOr("TOVRA_URL_MC_SERVICES", "https://api.minecraftservices.com");
  u.update = envOr("TOVRA_URL_UPDATE", "https://update.tovra.example");
  u.account = envOr("TOVRA_URL_ACCOUNT", "http://127.0.0.1:8090");
  u.forgeMaven = envOr("TOVRA_URL_FORGE_MAVEN", "https://maven.minecraftforge.net");
  u.forgeFiles = envOr("TOVRA_URL_FORGE_FILES", "https://files.minecraftforge.net");
  u.neoforgeMaven = envOr("TOVRA_URL_NEOFORGE_MAVEN", "https://maven.neoforged.net");
  return u;
}

ServiceURLs& urls() {
  static ServiceURLs u = readServiceURLs();
  return u;
}

}  // namespace

const ServiceURLs& serviceURLs() { return urls(); }
void reloadServiceURLs() { urls() = readServiceURLs(); }

std::string defaultAccountURL() { return serviceURLs().account; }
std::string defaultUpdateURL() { return serviceURLs().update + "/api/launcher/update"; }

Json settingsToJson(const Settings& s) {
  Json servers = Json::array();
  for (const auto& sv : s.Servers) servers.push_back(Json{{"name", sv.name}, {"address", sv.address}});
  Json instances = Json::array();
  for (const auto& in : s.Instances) instances.push_back(Json{{"name", in.name}, {"dir", in.dir}});
  return Json{{"gameDir", s.GameDir},
              {"javaPath", s.JavaPath},
              {"accountUrl", s.AccountURL},
              {"mirror", s.Mirror},
              {"memoryMB", s.MemoryMB},
              {"threads", s.Threads},
              {"windowW", s.WindowW},
              {"windowH", s.WindowH},
              {"lastVersion", s.LastVersion},
              {"playerName", s.PlayerName},
              {"autoJava", s.AutoJava},
              {"fullscreen", s.Fullscreen},
              {"extraJvm", s.ExtraJVM},
              {"servers", listOrNull(servers)},
              {"lastServer", s.LastServer},
              {"brand", s.Brand},
              {"skin", s.Skin},
              {"instances", listOrNull(instances)},
              {"currentInstance", s.CurrentInstance},
              {"theme", s.Theme},
              {"perfProfile", s.PerfProfile},
              {"softwareRender", s.SoftwareRender},
              {"updateUrl", s.UpdateURL},
              {"latestVersion", s.LatestVersion},
              {"latestNotice", s.LatestNotice},
              {"updateCheckedAt", s.UpdateCheckedAt}};
}

void decodeSettingsOver(Settings& s, const Json& obj) {
  if (!obj.is_object()) return;
  // Keys match without regard to case, as the file has always been read.
  auto str = [&](const char* key, std::string& f) {
    if (const Json* v = jFindCI(obj, key)) takeStr(f, *v);
  };
  auto num = [&](const char* key, long long& f) {
    if (const Json* v = jFindCI(obj, key)) takeInt(f, *v);
  };
  auto flag = [&](const char* key, bool& f) {
    if (const Json* v = jFindCI(obj, key)) takeBool(f, *v);
  };
  str("gameDir", s.GameDir);
  str("javaPath", s.JavaPath);
  str("accountUrl", s.AccountURL);
  str("mirror", s.Mirror);
  num("memoryMB", s.MemoryMB);
  num("threads", s.Threads);
  num("windowW", s.WindowW);
  num("windowH", s.WindowH);
  str("lastVersion", s.LastVersion);
  str("playerName", s.PlayerName);
  flag("autoJava", s.AutoJava);
  flag("fullscreen", s.Fullscreen);
  str("extraJvm", s.ExtraJVM);
  if (const Json* v = jFindCI(obj, "servers")) takeServers(s.Servers, *v);
  str("lastServer", s.LastServer);
  str("brand", s.Brand);
  str("skin", s.Skin);
  if (const Json* v = jFindCI(obj, "instances")) takeInstances(s.Instances, *v);
  str("currentInstance", s.CurrentInstance);
  str("theme", s.Theme);
  str("perfProfile", s.PerfProfile);
  flag("softwareRender", s.SoftwareRender);
  str("updateUrl", s.UpdateURL);
  str("latestVersion", s.LatestVersion);
  str("latestNotice", s.LatestNotice);
  str("updateCheckedAt", s.UpdateCheckedAt);
}

std::string defaultDataDir() {
  std::string base = getEnv("APPDATA");
  if (base.empty()) base = getEnv("USERPROFILE");
  if (base.empty()) base = userDataBase();
  if (base.empty()) base = homeDir();
  if (base.empty()) return "刷TOVRA";
  return joinPath(base, "刷TOVRA");
}

std::vector<std::string> legacyDataDirs() {
  std::vector<std::string> out;
  std::string base = getEnv("APPDATA");
  if (base.empty()) base = getEnv("USERPROFILE");
  if (base.empty()) base = userDataBase();
  if (!base.empty()) {
    out.push_back(joinPath(base, "TOVRA"));
    out.push_back(joinPath(base, ".tovra"));
  }
  if (std::string home = homeDir(); !home.empty()) out.push_back(joinPath(home, ".tovra"));
  return out;
}

std::string defaultGameDir() { return joinPath(defaultDataDir(), "minecraft"); }

std::string resolveDataDir() {
  std::string target = defaultDataDir();
  if (isDir(target)) return target;
  for (const auto& legacy : legacyDataDirs()) {
    if (legacy == target || !isDir(legacy)) continue;
    std::error_code ec;
    if (fs::path parent = fs::path(target).parent_path(); !parent.empty()) fs::create_directories(parent, ec);
    ec.clear();
    fs::rename(legacy, target, ec);
    if (!ec) {
      std::printf("[升级] 数据目录已迁移到中文目录：%s → %s\n", legacy.c_str(), target.c_str());
      std::fflush(stdout);
      return target;
    }
    std::printf("[升级] 数据目录迁移失败，本次沿用旧目录：%s（%s）\n", legacy.c_str(), ec.message().c_str());
    std::fflush(stdout);
    return legacy;
  }
  return target;
}

namespace {

enum class Kind { Str, Int, Bool, Pairs };

struct KeyType {
  const char* key;
  Kind kind;
};

const KeyType kKeyTypes[] = {
    {"gameDir", Kind::Str},         {"javaPath", Kind::Str},       {"accountUrl", Kind::Str},
    {"mirror", Kind::Str},          {"memoryMB", Kind::Int},       {"threads", Kind::Int},
    {"windowW", Kind::Int},         {"windowH", Kind::Int},        {"lastVersion", Kind::Str},
    {"playerName", Kind::Str},      {"autoJava", Kind::Bool},      {"fullscreen", Kind::Bool},
    {"extraJvm", Kind::Str},        {"servers", Kind::Pairs},      {"lastServer", Kind::Str},
    {"brand", Kind::Str},           {"skin", Kind::Str},           {"instances", Kind::Pairs},
    {"currentInstance", Kind::Str}, {"theme", Kind::Str},          {"perfProfile", Kind::Str},
    {"softwareRender", Kind::Bool}, {"updateUrl", Kind::Str},      {"latestVersion", Kind::Str},
    {"latestNotice", Kind::Str},    {"updateCheckedAt", Kind::Str}};

// No setting holds a NUL: in a path it would cut the name short in every
// system call.
bool cleanText(const Json& v) { return v.get_ref<const std::string&>().find('\0') == std::string::npos; }

bool valueFits(Kind k, const Json& v) {
  if (v.is_null()) return true;
  switch (k) {
    case Kind::Str: return v.is_string() && cleanText(v);
    case Kind::Int: return v.is_number_integer();
    case Kind::Bool: return v.is_boolean();
    case Kind::Pairs:
      if (!v.is_array()) return false;
      for (const auto& e : v) {
        if (e.is_null()) continue;
        if (!e.is_object()) return false;
        for (auto it = e.begin(); it != e.end(); ++it)
          if (it->is_string() ? !cleanText(*it) : !it->is_null()) return false;
      }
      return true;
  }
  return false;
}

}  // namespace

std::span<const std::string_view> settingsPatchKeys() {
  static const auto keys = [] {
    std::vector<std::string_view> out;
    for (const auto& kt : kKeyTypes) out.push_back(kt.key);
    return out;
  }();
  return keys;
}

bool settingsBodyDecodes(const Json& body) {
  if (body.is_null()) return true;
  if (!body.is_object()) return false;
  for (auto it = body.begin(); it != body.end(); ++it)
    for (const auto& kt : kKeyTypes)
      if (equalsFoldAscii(it.key(), kt.key) && !valueFits(kt.kind, *it)) return false;
  return true;
}

bool applySettingsPatch(Settings& s, const Json& body) {
  if (!settingsBodyDecodes(body)) return false;
  Lenient f(body);
  auto str = [&](const char* key) { return f.str(key); };
  auto num = [&](const char* key) { return f.integer(key); };
  auto flag = [&](const char* key) { return f.boolean(key); };
  if (std::string v = str("gameDir"); !v.empty()) {
    s.GameDir = v;
    (void)makeDirs(v);
  }
  if (long long v = num("memoryMB"); v >= 512) s.MemoryMB = v;
  if (long long v = num("threads"); v >= 1) s.Threads = v;
  if (long long w = num("windowW"), h = num("windowH"); w >= 1 && h >= 1) {
    s.WindowW = w;
    s.WindowH = h;
  }
  if (std::string v = str("mirror"); v == "bmclapi" || v == "official") s.Mirror = v;
  if (std::string v = str("theme"); v == "light" || v == "dark") s.Theme = v;
  if (std::string v = str("accountUrl"); !v.empty()) {
    while (!v.empty() && v.back() == '/') v.pop_back();
    s.AccountURL = v;
  }
  if (std::string v = str("javaPath"); !v.empty()) s.JavaPath = v;
  s.Fullscreen = flag("fullscreen");
  s.SoftwareRender = flag("softwareRender");
  s.ExtraJVM = str("extraJvm");
  if (const Json* v = f.find("servers"); v && !v->is_null()) {
    s.Servers.clear();
    takeServers(s.Servers, *v);
  }
  if (std::string v = str("lastServer"); !v.empty()) s.LastServer = v;
  if (std::string v = str("perfProfile"); v == "low" || v == "smooth" || v == "balanced" || v == "high")
    s.PerfProfile = v;
  return true;
}

static size_t utf8Chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string serverProblem(const Server& s) {
  if (utf8Chars(s.name) > kMaxServerNameChars) return strf("服务器名称不能超过 %zu 个字符", kMaxServerNameChars);
  if (utf8Chars(s.address) > kMaxServerAddressChars)
    return strf("服务器地址不能超过 %zu 个字符", kMaxServerAddressChars);
  return {};
}

Settings loadSettingsFile(const std::string& path) {
  Settings s;
  s.GameDir = defaultGameDir();
  if (auto data = readFile(path); data.ok()) {
    std::string_view text = *data;
    if (startsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    if (auto j = parseJson(text); j.ok()) decodeSettingsOver(s, *j);
  }
  if (s.GameDir.empty() || s.GameDir.find('\0') != std::string::npos) s.GameDir = defaultGameDir();
  if (s.JavaPath.find('\0') != std::string::npos) s.JavaPath.clear();
  if (s.Threads < 1) s.Threads = 12;
  if (s.MemoryMB < 1) s.MemoryMB = 4096;
  if (s.AccountURL.empty()) s.AccountURL = defaultAccountURL();
  if (s.UpdateURL.empty()) s.UpdateURL = defaultUpdateURL();
  return s;
}

void SettingsStore::init(std::string file, Settings s) {
  std::lock_guard lk(mu_);
  file_ = std::move(file);
  s_ = std::move(s);
}

Settings SettingsStore::get() const {
  std::lock_guard lk(mu_);
  return s_;
}

Settings SettingsStore::update(const std::function<void(Settings&)>& fn, Status* saveStatus) {
  std::lock_guard lk(mu_);
  fn(s_);
  Status st = saveLocked();
  if (saveStatus) *saveStatus = st;
  return s_;
}

Status SettingsStore::save() {
  std::lock_guard lk(mu_);
  return saveLocked();
}

Status SettingsStore::saveLocked() { return writeFileDurable(file_, dumpIndented(settingsToJson(s_)), 0644); }
