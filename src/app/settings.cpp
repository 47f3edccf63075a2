#include "app/settings.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <variant>

#include "base/files.h"
#include "base/strings.h"
#include "platform/durable.h"
#include "platform/os.h"

namespace {

// Blanks around the value and slashes at its end are dropped, so callers can append a path that
// starts with "/". A variable that is unset, blank or made only of slashes yields the fallback.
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
  u.modrinth = envOr("TOVRA_URL_MODRINTH", "https://api.modrinth.com");
  u.modrinthCdn = envOr("TOVRA_URL_MODRINTH_CDN", "https://cdn.modrinth.com");
  u.authlibInjector = envOr("TOVRA_URL_AUTHLIB_INJECTOR", "https://authlib-injector.yushi.moe");
  return u;
}

// The environment is read on the first call, and the static's initialisation is thread-safe. The
// reference is mutable so that a reload can assign to the same object.
ServiceURLs& urls() {
  static ServiceURLs u = readServiceURLs();
  return u;
}

}  // namespace

const ServiceURLs& serviceURLs() { return urls(); }
// Assigns in place without a lock: references handed out earlier see the new addresses, so no
// other thread may be reading them at that moment.
void reloadServiceURLs() { urls() = readServiceURLs(); }

std::string defaultAccountURL() { return serviceURLs().account; }
std::string defaultUpdateURL() { return serviceURLs().update + "/api/launcher/update"; }

// ---- the field table ----

namespace {

// How a value read from the file is repaired: one that breaks the rule
// takes the fallback's value, or the default when there is no fallback.
struct LoadRule {
  bool filled = false;    // a text is not empty
  bool clean = false;     // a text holds no NUL (in a path it would cut the name short)
  bool positive = false;  // a number is at least 1
  std::string (*fallback)() = nullptr;
};

// What the settings route does with a key of its body, read the lenient way
// (an absent key reads as the zero value of its type).
struct PatchRule {
  enum Kind {
    Never,     // not changed by the route
    Always,    // set to the body's value, absent or not
    NonEmpty,  // set when not empty
    AtLeast,   // set when at least min (and the partner key too, when named)
    OneOf,     // set when one of the choices
    Replace,   // a list replaced unless absent or null
  } kind = Never;
  long long min = 0;
  std::string_view partner;
  std::array<std::string_view, 4> choices{};
  bool dropTrailingSlashes = false;
};

constexpr PatchRule rule(PatchRule::Kind kind) {
  PatchRule r;
  r.kind = kind;
  return r;
}
constexpr PatchRule always() { return rule(PatchRule::Always); }
constexpr PatchRule nonEmpty() { return rule(PatchRule::NonEmpty); }
// An address: trailing slashes dropped.
constexpr PatchRule address() {
  PatchRule r = rule(PatchRule::NonEmpty);
  r.dropTrailingSlashes = true;
  return r;
}
constexpr PatchRule atLeast(long long min, std::string_view partner = {}) {
  PatchRule r = rule(PatchRule::AtLeast);
  r.min = min;
  r.partner = partner;
  return r;
}
constexpr PatchRule oneOf(std::array<std::string_view, 4> choices) {
  PatchRule r = rule(PatchRule::OneOf);
  r.choices = choices;
  return r;
}
constexpr PatchRule replace() { return rule(PatchRule::Replace); }

using Member = std::variant<std::string Settings::*, long long Settings::*, bool Settings::*,
                            std::vector<Server> Settings::*, std::vector<Instance> Settings::*>;
// A list's default is always the empty list.
using Default = std::variant<std::monostate, const char*, long long, bool>;

struct Field {
  std::string_view key;  // in the file and the replies, matched without regard to case when read
  Member member;
  Default initial;
  LoadRule load;
  PatchRule patch;
  // A text's longest value in bytes: the route refuses a longer one, a
  // longer one read from the file is repaired. Every text has one, since
  // the record goes out whole in each state reply.
  size_t maxBytes = 0;
  std::string_view label = {};  // what the player calls it, for a text the route changes
};

// Bounds of the texts by what they hold.
constexpr size_t kPathBytes = 4096;
constexpr size_t kURLBytes = 2048;
constexpr size_t kJVMArgsBytes = 8192;
constexpr size_t kChoiceBytes = 16;
constexpr size_t kFileNameBytes = 255;  // a version, instance or skin name is a file or folder name
constexpr size_t kAccountIdBytes = 64;  // an account's id in an instance's record

// One row per setting, in the order of the file's keys.
constexpr Field kFields[] = {
    {"gameDir",
     &Settings::GameDir,
     "",
     {.filled = true, .clean = true, .fallback = defaultGameDir},
     nonEmpty(),
     kPathBytes,
     "游戏目录"},
    {"javaPath", &Settings::JavaPath, "", {.clean = true}, nonEmpty(), kPathBytes, "Java 路径"},
    {"accountUrl",
     &Settings::AccountURL,
     "",
     {.filled = true, .fallback = defaultAccountURL},
     address(),
     kURLBytes,
     "账户服务器地址"},
    {"mirror", &Settings::Mirror, "official", {}, oneOf({"bmclapi", "official"}), kChoiceBytes, "下载源"},
    {"memoryMB", &Settings::MemoryMB, 4096LL, {.positive = true}, atLeast(512)},
    {"threads", &Settings::Threads, 12LL, {.positive = true}, atLeast(1)},
    {"windowW", &Settings::WindowW, 854LL, {}, atLeast(1, "windowH")},
    {"windowH", &Settings::WindowH, 480LL, {}, atLeast(1, "windowW")},
    {"lastVersion", &Settings::LastVersion, "", {}, {}, kFileNameBytes},
    // The file keeps whatever name the player typed, not only the name the game gets.
    {"playerName", &Settings::PlayerName, "", {}, {}, kFileNameBytes},
    {"autoJava", &Settings::AutoJava, true, {}, {}},
    {"fullscreen", &Settings::Fullscreen, false, {}, always()},
    {"extraJvm", &Settings::ExtraJVM, "", {}, always(), kJVMArgsBytes, "JVM 附加参数"},
    {"servers", &Settings::Servers, {}, {}, replace()},
    // A server address of the list, in bytes: kMaxServerAddressChars characters of up to four bytes.
    {"lastServer", &Settings::LastServer, "", {}, nonEmpty(), kMaxServerAddressChars * 4, "上次进入的服务器地址"},
    {"brand", &Settings::Brand, "TOVRA", {}, {}, 64},
    {"skin", &Settings::Skin, "", {}, {}, kFileNameBytes},
    {"instances", &Settings::Instances, {}, {}, {}},
    {"currentInstance", &Settings::CurrentInstance, "", {}, {}, kFileNameBytes},
    {"theme", &Settings::Theme, "", {}, oneOf({"light", "dark"}), kChoiceBytes, "界面主题"},
    {"perfProfile",
     &Settings::PerfProfile,
     "",
     {},
     oneOf({"low", "smooth", "balanced", "high"}),
     kChoiceBytes,
     "启动性能档位"},
    {"softwareRender", &Settings::SoftwareRender, false, {}, always()},
    {"modBetas", &Settings::ModBetas, false, {}, always()},
    {"updateUrl", &Settings::UpdateURL, "", {.filled = true, .fallback = defaultUpdateURL}, {}, kURLBytes},
    {"latestVersion", &Settings::LatestVersion, "", {}, {}, 64},
    {"latestNotice", &Settings::LatestNotice, "", {}, {}, 64 * 1024},
    {"updateCheckedAt", &Settings::UpdateCheckedAt, "", {}, {}, 64},
};

bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The second text of each kind of list entry.
const char* secondKey(const Server*) { return "address"; }
const char* secondKey(const Instance*) { return "dir"; }
std::string& second(Server& s) { return s.address; }
std::string& second(Instance& i) { return i.dir; }
const std::string& second(const Server& s) { return s.address; }
const std::string& second(const Instance& i) { return i.dir; }

// Decoding a value over a field: a value of another type is skipped, null
// keeps the field.
void take(std::string& f, const Json& v) {
  if (v.is_string()) f = v.get<std::string>();
}
void take(long long& f, const Json& v) {
  if (v.is_number_integer()) f = v.get<long long>();
}
void take(bool& f, const Json& v) {
  if (v.is_boolean()) f = v.get<bool>();
}
// An instance also names the account it plays with (written only when set).
void takeRest(Server&, const Json&) {}
void takeRest(Instance& i, const Json& e) {
  if (const Json* a = jFindCI(e, "account")) take(i.account, *a);
  if (i.account.size() > kAccountIdBytes || hasNul(i.account)) i.account.clear();
}
void encodeRest(const Server&, Json&) {}
void encodeRest(const Instance& i, Json& out) {
  if (!i.account.empty()) out["account"] = i.account;
}

template <class T>
void takeList(std::vector<T>& f, const Json& v) {
  if (!v.is_array()) return;
  std::vector<T> out;
  for (const auto& e : v) {
    T item;
    if (const Json* n = jFindCI(e, "name")) take(item.name, *n);
    if (const Json* x = jFindCI(e, secondKey(&item))) take(second(item), *x);
    takeRest(item, e);
    out.push_back(item);
  }
  f = std::move(out);
}
void take(std::vector<Instance>& f, const Json& v) { takeList(f, v); }
// Servers that do not fit are dropped, and the list is cut at its bound.
void take(std::vector<Server>& f, const Json& v) {
  takeList(f, v);
  std::erase_if(f, [](const Server& s) { return !serverProblem(s).empty(); });
  if (f.size() > kMaxServers) f.resize(kMaxServers);
}

Json encode(const std::string& v) { return v; }
Json encode(long long v) { return v; }
Json encode(bool v) { return v; }
// An empty list is written as null.
template <class T>
Json encode(const std::vector<T>& list) {
  if (list.empty()) return nullptr;
  Json out = Json::array();
  for (const auto& e : list) {
    Json entry{{"name", e.name}, {secondKey(&e), second(e)}};
    encodeRest(e, entry);
    out.push_back(std::move(entry));
  }
  return out;
}

// Whether a body value may be decoded over a field of type T (null always may).
template <class T>
bool fits(const Json& v) {
  if (v.is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    return v.is_string() && !hasNul(v.get_ref<const std::string&>());
  } else if constexpr (std::is_same_v<T, long long>) {
    return v.is_number_integer();
  } else if constexpr (std::is_same_v<T, bool>) {
    return v.is_boolean();
  } else {
    if (!v.is_array()) return false;
    for (const auto& e : v) {
      if (e.is_null()) continue;
      if (!e.is_object()) return false;
      for (auto it = e.begin(); it != e.end(); ++it)
        if (it->is_string() ? hasNul(it->get_ref<const std::string&>()) : !it->is_null()) return false;
    }
    return true;
  }
}

// The field's type, for code written once for all of them.
template <class Fn>
decltype(auto) withField(const Field& f, Fn&& fn) {
  return std::visit([&](auto member) -> decltype(auto) { return fn(member); }, f.member);
}
template <class M>
using FieldType = std::remove_cvref_t<decltype(std::declval<Settings&>().*std::declval<M>())>;

template <class T>
void setDefault(T& v, const Default& d) {
  if constexpr (std::is_same_v<T, std::string>)
    v = std::get<const char*>(d);
  else if constexpr (std::is_same_v<T, long long> || std::is_same_v<T, bool>)
    v = std::get<T>(d);
  else
    v.clear();
}

void repair(Settings& s, const Field& f) {
  withField(f, [&](auto member) {
    auto& v = s.*member;
    using T = FieldType<decltype(member)>;
    bool broken = false;
    if constexpr (std::is_same_v<T, std::string>)
      broken = (f.load.filled && v.empty()) || (f.load.clean && hasNul(v)) || v.size() > f.maxBytes;
    else if constexpr (std::is_same_v<T, long long>)
      broken = f.load.positive && v < 1;
    if (!broken) return;
    if constexpr (std::is_same_v<T, std::string>)
      if (f.load.fallback) return void(v = f.load.fallback());
    setDefault(v, f.initial);
  });
}

void patch(Settings& s, const Field& f, const Lenient& body) {
  const PatchRule& r = f.patch;
  withField(f, [&](auto member) {
    auto& v = s.*member;
    using T = FieldType<decltype(member)>;
    if constexpr (std::is_same_v<T, std::string>) {
      std::string got = body.str(f.key);
      if (r.kind == PatchRule::Always) {
        v = got;
      } else if (r.kind == PatchRule::NonEmpty && !got.empty()) {
        while (r.dropTrailingSlashes && !got.empty() && got.back() == '/') got.pop_back();
        v = got;
      } else if (r.kind == PatchRule::OneOf && !got.empty() &&
                 std::find(r.choices.begin(), r.choices.end(), got) != r.choices.end()) {
        v = got;
      }
    } else if constexpr (std::is_same_v<T, long long>) {
      long long got = body.integer(f.key);
      if (r.kind == PatchRule::AtLeast && got >= r.min && (r.partner.empty() || body.integer(r.partner) >= r.min))
        v = got;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (r.kind == PatchRule::Always) v = body.boolean(f.key);
    } else {
      if (r.kind != PatchRule::Replace) return;
      if (const Json* got = body.find(f.key); got && !got->is_null()) {
        v.clear();
        take(v, *got);
      }
    }
  });
}

void repairLoaded(Settings& s) {
  for (const Field& f : kFields) repair(s, f);
}

}  // namespace

Settings::Settings() {
  for (const Field& f : kFields) withField(f, [&](auto member) { setDefault(this->*member, f.initial); });
}

Json settingsToJson(const Settings& s) {
  Json j = Json::object();
  for (const Field& f : kFields) withField(f, [&](auto member) { j[f.key] = encode(s.*member); });
  return j;
}

void decodeSettingsOver(Settings& s, const Json& obj) {
  if (!obj.is_object()) return;
  for (const Field& f : kFields)
    if (const Json* v = jFindCI(obj, f.key)) withField(f, [&](auto member) { take(s.*member, *v); });
}

std::span<const std::string_view> settingsPatchKeys() {
  static const auto keys = [] {
    std::vector<std::string_view> out;
    for (const Field& f : kFields) out.push_back(f.key);
    return out;
  }();
  return keys;
}

bool settingsBodyDecodes(const Json& body) {
  if (body.is_null()) return true;
  if (!body.is_object()) return false;
  for (auto it = body.begin(); it != body.end(); ++it)
    for (const Field& f : kFields)
      if (equalsFoldAscii(it.key(), f.key) &&
          !withField(f, [&](auto member) { return fits<FieldType<decltype(member)>>(*it); }))
        return false;
  return true;
}

Status settingsPatchFits(const Json& body) {
  Lenient lenient(body);
  for (const Field& f : kFields) {
    if (f.patch.kind == PatchRule::Never || !std::holds_alternative<std::string Settings::*>(f.member)) continue;
    if (const Json* v = lenient.find(f.key);
        v && v->is_string() && v->get_ref<const std::string&>().size() > f.maxBytes)
      return badRequest(strf("%.*s不能超过 %zu 字节", static_cast<int>(f.label.size()), f.label.data(), f.maxBytes));
  }
  return {};
}

bool applySettingsPatch(Settings& s, const Json& body) {
  if (!settingsBodyDecodes(body) || !settingsPatchFits(body).ok()) return false;
  Lenient lenient(body);
  for (const Field& f : kFields) patch(s, f, lenient);
  return true;
}

// The first non-empty base wins. With none at all the result is a relative path, which depends on
// the working directory.
std::string defaultDataDir() {
  std::string base = getEnv("APPDATA");
  if (base.empty()) base = getEnv("USERPROFILE");
  if (base.empty()) base = userDataBase();
  if (base.empty()) base = homeDir();
  if (base.empty()) return "刷TOVRA";
  return joinPath(base, "刷TOVRA");
}

// Candidates in order of preference, since resolveDataDir takes the first that exists. The home
// directory is not a fallback for base here because it gets an entry of its own at the end.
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

// Once the current directory exists the old ones are not looked at, so a move happens at most
// once. The caller must use the returned path rather than defaultDataDir, as the two differ when a
// move fails.
std::string resolveDataDir() {
  std::string target = defaultDataDir();
  if (isDir(target)) return target;
  for (const auto& legacy : legacyDataDirs()) {
    if (legacy == target || !isDir(legacy)) continue;
    std::error_code ec;
    // The rename needs the parent of the target to exist. An error here is not reported by itself,
    // because the rename then fails and reports it.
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
    // A failed move ends the search, and the old directory stays in use with its data. As the
    // target is still absent, a later call tries again.
    return legacy;
  }
  // Nothing to move: the path is returned without being created here.
  return target;
}

static size_t utf8Chars(std::string_view s) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted, so the result is code points
  // rather than bytes: a Chinese character of three bytes counts as one.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Judges length only, so empty texts pass. A name of 64 characters fits and one of 65 does not.
std::string serverProblem(const Server& s) {
  if (utf8Chars(s.name) > kMaxServerNameChars) return strf("服务器名称不能超过 %zu 个字符", kMaxServerNameChars);
  if (utf8Chars(s.address) > kMaxServerAddressChars)
    return strf("服务器地址不能超过 %zu 个字符", kMaxServerAddressChars);
  return {};
}

Settings loadSettingsFile(const std::string& path) {
  Settings s;
  if (auto data = readFile(path); data.ok()) {
    std::string_view text = *data;
    if (startsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    if (auto j = parseJson(text); j.ok()) decodeSettingsOver(s, *j);
  }
  repairLoaded(s);
  return s;
}

// Must run before the store is shared: until then there is no path to save to, and file() reads
// the path without the lock.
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
  // The change is made on a copy and kept only once it is on disk: the
  // record never shows what the file does not hold.
  Settings next = s_;
  fn(next);
  Status st = saveLocked(next);
  if (st.ok()) s_ = std::move(next);
  if (saveStatus) *saveStatus = st;
  return s_;
}

Status SettingsStore::save() {
  std::lock_guard lk(mu_);
  return saveLocked(s_);
}

Status SettingsStore::saveLocked(const Settings& s) {
  return writeFileDurable(file_, dumpIndented(settingsToJson(s)), 0644);
}
