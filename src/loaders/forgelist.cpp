/*
 * Turns repository version lists into sorted build lists and builds installer addresses from them.
 * forgeBuilds drives it: it checks its input, fetches through fetchList, hands the parsed
 * documents to the decoder for the kind, and wraps failures in listError. Both decoders keep two
 * strings per build, the repository's own text for addresses and a shorter one for display and
 * ordering. Nothing is cached here, so a call to forgeBuilds with valid input goes to the network
 * again.
 */
#include "loaders/forgelist.h"

#include <algorithm>
#include <cstdlib>
#include <future>

#include "app/identity.h"
#include "app/settings.h"
#include "app/waits.h"
#include "base/strings.h"
#include "net/http.h"
#include "net/sources.h"

bool isForgeKind(const std::string& kind) { return kind == "forge" || kind == "neoforge"; }

std::string forgeKindTitle(const std::string& kind) { return kind == "neoforge" ? "NeoForge" : "Forge"; }

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// -1, 0 or 1 as a is older than, as old as or newer than b.
int compareVersions(const std::string& a, const std::string& b) {
  // i and j move separately because equal numbers may differ in length: "01" and "1" match, yet
  // take two characters and one.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      size_t i2 = i, j2 = j;
      while (i2 < a.size() && isDigit(a[i2])) i2++;
      while (j2 < b.size() && isDigit(b[j2])) j2++;
      // Leading zeros aside, the longer run is the larger number.
      std::string_view x(a.data() + i, i2 - i), y(b.data() + j, j2 - j);
      while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
      while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
      // With equal lengths, comparing as text gives numeric order, so no run is converted and long
      // ones cannot overflow. "47.2.0" against "47.10.0": the runs "2" and "10" differ in length,
      // so the first is older.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
      i = i2;
      j = j2;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    i++;
    j++;
  }
  // "1.0" is older than "1.0.1"; a build with a suffix ("21.1.1-beta") is older than the plain one.
  bool aLeft = i < a.size(), bLeft = j < b.size();
  // The loop ends once one text is used up, so equal flags mean both are, and the versions count
  // as the same.
  if (aLeft == bLeft) return 0;
  const std::string& rest = aLeft ? a : b;
  // The first leftover character decides. For "1.0" and "1.0.1" it is '.', so the longer is newer;
  // for "21.1.1-beta" and "21.1.1" it is '-', so the longer is older.
  bool restIsPart = rest[aLeft ? i : j] == '.';
  int longerIsNewer = restIsPart ? 1 : -1;
  return aLeft ? longerIsNewer : -longerIsNewer;
}

// The sort is stable, so builds that compare equal keep the order of the repository's list.
void newestFirst(std::vector<ForgeBuild>& builds) {
  std::stable_sort(builds.begin(), builds.end(),
                   [](const ForgeBuild& a, const ForgeBuild& b) { return versionNewer(a.Version, b.Version); });
}

bool stableName(const std::string& v) {
  std::string low = toLowerAscii(v);
  return !contains(low, "beta") && !contains(low, "alpha");
}

// One list document: a single request with its own deadline, so a service
// that hangs costs the list route seconds, not minutes.
Result<Json> fetchList(const std::string& url) {
  ServiceCall call;
  call.url = url;
  call.userAgent = kUserAgentFetch;
  call.timeoutMs = waits().listMs;
  call.maxBytes = 16 << 20;
  auto reply = callService(call);
  if (!reply.ok()) return reply.error();
  if (reply->status != 200) return err(strf("HTTP %ld", reply->status));
  auto j = parseJson(reply->body);
  if (!j.ok()) return err("返回的内容不是 JSON");
  return std::move(*j);
}

Error listError(const std::string& kind, const std::string& why) {
  return err("获取 " + forgeKindTitle(kind) + " 版本列表失败：" + why);
}

}  // namespace

// False for equal versions, which std::stable_sort requires of the comparison newestFirst builds
// on this.
bool versionNewer(const std::string& a, const std::string& b) { return compareVersions(a, b) > 0; }

Result<std::vector<ForgeBuild>> decodeForgeBuilds(const Json& metadata, const Json& promotions, const std::string& mc) {
  if (!metadata.is_object()) return err("版本列表格式错误");
  std::vector<ForgeBuild> out;
  auto it = metadata.find(mc);
  // A game version without an entry is a valid answer with no builds; an entry of the wrong shape
  // is an error.
  if (it == metadata.end()) return out;
  if (!it->is_array()) return err("版本列表格式错误");
  std::string recommended;
  if (promotions.is_object())
    if (auto p = promotions.find("promos"); p != promotions.end() && p->is_object())
      recommended = jStr(*p, mc + "-recommended");
  for (const auto& e : *it) {
    if (!e.is_string()) return err("版本列表格式错误");
    ForgeBuild b;
    b.Artifact = e.get<std::string>();
    b.Version = b.Artifact;
    // "<mc>-<build>", older ones with the game version once more as a branch.
    if (startsWith(b.Version, mc + "-")) b.Version.erase(0, mc.size() + 1);
    // "1.7.10-10.13.4.1614-1.7.10" has lost its prefix by now; cutting 6 + 1 characters off the
    // end leaves "10.13.4.1614". Artifact keeps the full text, which installerURLs needs.
    if (endsWith(b.Version, "-" + mc)) b.Version.resize(b.Version.size() - mc.size() - 1);
    if (b.Version.empty()) continue;
    // Without a recommendation no build is marked stable.
    b.Stable = !recommended.empty() && b.Version == recommended;
    out.push_back(std::move(b));
  }
  newestFirst(out);
  return out;
}

std::string neoForgeGameVersion(const std::string& version) {
  std::string core = version, snapshot;
  if (auto plus = core.find('+'); plus != std::string::npos) {
    snapshot = core.substr(plus + 1);
    core.resize(plus);
  }
  if (auto dash = core.find('-'); dash != std::string::npos) core.resize(dash);
  auto parts = split(core, '.');
  // An empty result means the text is not a recognised version. It matches no game version, since
  // forgeBuilds refuses an empty one, so decodeNeoForgeBuilds skips such builds.
  if (parts.size() < 2 || parts[0].empty() || !std::all_of(parts[0].begin(), parts[0].end(), isDigit)) return "";
  if (parts[0] == "0") return parts[1];  // "0.<snapshot>.<n>"
  int major = std::atoi(parts[0].c_str());
  // Below 26 the leading "1." is implied and a zero patch is dropped: "21.1.77" becomes "1.21.1"
  // and "21.0.3" becomes "1.21".
  if (major < 26) return parts[1] == "0" ? "1." + parts[0] : "1." + parts[0] + "." + parts[1];
  // Since 26 the game's own numbering: "<year>.<drop>.<patch>.<build>".
  std::string mc = parts[0] + "." + parts[1];
  if (parts.size() >= 4 && parts[2] != "0") mc += "." + parts[2];
  if (!snapshot.empty()) mc += "-" + snapshot;
  return mc;
}

std::string neoForgeArtifact(const std::string& mc) { return mc == "1.20.1" ? "forge" : "neoforge"; }

Result<std::vector<ForgeBuild>> decodeNeoForgeBuilds(const Json& doc, const std::string& mc) {
  const Json* versions = nullptr;
  if (doc.is_object())
    if (auto it = doc.find("versions"); it != doc.end() && it->is_array()) versions = &*it;
  if (!versions) return err("版本列表格式错误");
  const bool legacy = neoForgeArtifact(mc) == "forge";
  std::vector<ForgeBuild> out;
  for (const auto& e : *versions) {
    if (!e.is_string()) return err("版本列表格式错误");
    ForgeBuild b;
    b.Artifact = e.get<std::string>();
    if (legacy) {
      // The 1.20.1 line kept Forge's naming: "1.20.1-47.1.106".
      if (!startsWith(b.Artifact, mc + "-")) continue;
      b.Version = b.Artifact.substr(mc.size() + 1);
    } else {
      // This list mixes builds of many game versions, so each is mapped back and compared whole:
      // "21.1.77" is kept for "1.21.1" and skipped for "1.21".
      if (neoForgeGameVersion(b.Artifact) != mc) continue;
      b.Version = b.Artifact;
    }
    if (b.Version.empty()) continue;
    b.Stable = stableName(b.Version);
    out.push_back(std::move(b));
  }
  newestFirst(out);
  return out;
}

Result<std::vector<ForgeBuild>> forgeBuilds(const std::string& kind, const std::string& mcIn) {
  if (!isForgeKind(kind)) return badRequest("不支持的加载器类型：" + kind);
  std::string mc = trim(mcIn);
  if (mc.empty()) return badRequest("缺少 MC 版本");
  const ServiceURLs& u = serviceURLs();
  if (kind == "neoforge") {
    auto doc = fetchList(u.neoforgeMaven + "/api/maven/versions/releases/net/neoforged/" + neoForgeArtifact(mc));
    if (!doc.ok()) return listError(kind, doc.msg());
    auto builds = decodeNeoForgeBuilds(*doc, mc);
    if (!builds.ok()) return listError(kind, builds.msg());
    return builds;
  }
  // The promotions load on a second thread while this one fetches the metadata, so the wait is
  // about that of the slower request, not the sum.
  auto promotions =
      std::async(std::launch::async, fetchList, u.forgeFiles + "/net/minecraftforge/forge/promotions_slim.json");
  auto metadata = fetchList(u.forgeMaven + "/net/minecraftforge/forge/maven-metadata.json");
  // The promotions only mark the recommended build: without them the list still stands.
  Result<Json> promos = promotions.get();
  if (!metadata.ok()) return listError(kind, metadata.msg());
  // A null Json stands in for promotions that failed to load; decodeForgeBuilds sees that it is no
  // object and marks nothing.
  auto builds = decodeForgeBuilds(*metadata, promos.ok() ? *promos : Json(), mc);
  if (!builds.ok()) return listError(kind, builds.msg());
  return builds;
}

// Takes ForgeBuild::Artifact, not Version: Forge's "1.20.1-47.2.0" gives
// "net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar". mc matters only for
// NeoForge, where it picks the artifact name.
InstallerURLs installerURLs(const std::string& kind, const std::string& mc, const std::string& artifact) {
  const ServiceURLs& u = serviceURLs();
  std::string name = kind == "neoforge" ? neoForgeArtifact(mc) : "forge";
  std::string group = kind == "neoforge" ? "net/neoforged/" : "net/minecraftforge/";
  std::string path = group + name + "/" + artifact + "/" + name + "-" + artifact + "-installer.jar";
  std::string official = kind == "neoforge" ? u.neoforgeMaven + "/releases/" + path : u.forgeMaven + "/" + path;
  return {official, u.bmclapi + "/maven/" + path};
}

std::string forgeMirrorURL(const std::string& url) {
  const ServiceURLs& u = serviceURLs();
  // The whole base is cut, including NeoForge's "/releases/", because the mirror keeps both
  // repositories in one tree, as in installerURLs.
  for (const std::string& base : {u.forgeMaven + "/", u.neoforgeMaven + "/releases/"})
    if (startsWith(url, base)) return u.bmclapi + "/maven/" + url.substr(base.size());
  return rewriteLibURL(url, "bmclapi");
}
