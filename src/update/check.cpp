/*
 * Finds out whether a newer release exists and broadcasts the result. checkUpdate fetches the
 * manifest, compares its version with the running one, saves the outcome in the settings and sets
 * or withdraws the announced package. UpdatePart keeps that announcement under its own lock, so an
 * apply on another thread reads a whole one.
 */
#include "update/check.h"

#include <cctype>

#include "app/identity.h"
#include "app/log.h"
#include "app/settings.h"
#include "base/strings.h"
#include "net/transport.h"
#include "platform/clock.h"
#include "update/fetch.h"

namespace {

constexpr size_t kPointerMax = 64 << 10;
constexpr size_t kManifestMax = 1 << 20;

// Reads digits up to the first other character: "12-beta" gives 12, "beta" gives 0. Once n reaches
// 10^12 further digits are dropped, so a long run cannot overflow.
long long leadingNumber(const std::string& part) {
  long long n = 0;
  for (char c : part) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    if (n < 1000000000000LL) n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// Parts compare as numbers, so "1.10" is newer than "1.9" (10 > 9), where text order would say the
// opposite. When the shared parts tie, the version with more parts wins: "1.2.1" beats "1.2".
bool verNewer(const std::string& a, const std::string& b) {
  auto pa = split(a, '.'), pb = split(b, '.');
  for (size_t i = 0; i < pa.size() && i < pb.size(); i++) {
    long long x = leadingNumber(pa[i]), y = leadingNumber(pb[i]);
    if (x != y) return x > y;
  }
  return pa.size() > pb.size();
}

Result<ManifestFetch> fetchManifest(const std::string& updateURL) {
  std::string manifestURL = serviceURLs().update + "/mc-manifest.json";
  if (!updateURL.empty()) {
    // A pointer that cannot be fetched, answers other than 200 or does not decode is no error: the
    // default manifest address stands.
    Fetched p = fetchDocument(updateURL, kPointerMax);
    if (p.transportOk && p.status == 200)
      if (auto m = decodePointer(p.body)) manifestURL = *m;
  }
  Fetched m = fetchDocument(manifestURL, kManifestMax);
  if (!m.transportOk) return err(m.error);
  if (m.status != 200) return err(strf("官网返回状态码 %ld", m.status));
  auto info = decodeManifest(m.body);
  if (!info) return info.error();
  // The address goes back with the content because checkUpdate resolves a relative package URL
  // against it.
  return ManifestFetch{std::move(*info), manifestURL};
}

// Returns a copy, so the caller can go on using it after a later check has replaced the original.
std::optional<Announcement> UpdatePart::announced() const {
  std::lock_guard lk(mu_);
  return announced_;
}

void UpdatePart::announce(std::optional<Announcement> a) {
  std::lock_guard lk(mu_);
  announced_ = std::move(a);
}

void checkUpdate(App& app) {
  std::string url = app.settings.get().UpdateURL;
  if (url.empty()) return;
  auto fetched = fetchManifest(url);
  auto& part = app.part<UpdatePart>();
  std::string now = formatLocalTime(std::time(nullptr), "%Y-%m-%d %H:%M:%S");
  if (!fetched) {
    // A failed check records only its time; the version, notice and package from an earlier check
    // stay as they were.
    app.settings.update([&](Settings& s) { s.UpdateCheckedAt = now; });
    broadcast("update", Json{{"ok", false}, {"msg", "官网访问失败: " + fetched.msg()}});
    return;
  }
  const UpdateInfo& info = fetched->info;
  if (verNewer(info.Version, kAppVersion)) {
    std::string pkg;
    if (info.DefUpdate) pkg = resolveURL(fetched->manifestURL, info.DefUpdate->URL);
    Status saved;
    app.settings.update(
        [&](Settings& s) {
          s.UpdateCheckedAt = now;
          s.LatestVersion = info.Version;
          s.LatestNotice = info.Notice;
        },
        &saved);
    // Only the package this check announced may be applied, and only with
    // the size, digest and version it was announced with.
    part.announce(info.DefUpdate ? std::optional<Announcement>(Announcement{
                                       FileEnt{pkg, info.DefUpdate->Size, info.DefUpdate->Sha256}, info.Version})
                                 : std::nullopt);
    if (saved.ok()) {
      broadcast("update", Json{{"ok", true},
                               {"current", kAppVersion},
                               {"latest", info.Version},
                               {"notice", info.Notice},
                               {"noticeAt", info.NoticeAt},
                               {"hasDefupdate", info.DefUpdate.has_value()},
                               {"defupdateUrl", pkg},
                               {"downloads", info.Downloads}});
      return;
    }
  } else {
    app.settings.update([&](Settings& s) { s.UpdateCheckedAt = now; });
    // Withdraws an earlier package, so applyDefUpdate refuses it until a later check announces
    // one.
    part.announce(std::nullopt);
  }
  broadcast("update",
            Json{{"ok", true}, {"current", kAppVersion}, {"latest", info.Version}, {"notice", ""}, {"upToDate", true}});
}

Json updateState(App& app) {
  Settings s = app.settings.get();
  return Json{{"current", kAppVersion},
              {"latest", s.LatestVersion},
              {"notice", s.LatestNotice},
              {"checkedAt", s.UpdateCheckedAt}};
}
