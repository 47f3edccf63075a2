#include "versions/catalog.h"

#include <unordered_set>

#include "app/app.h"
#include "base/files.h"
#include "versions/descriptor.h"
#include "versions/installed.h"
#include "versions/manifest.h"

namespace {

Reply fail(int status, const std::string& msg) { return Reply{status, Json{{"ok", false}, {"msg", msg}}}; }

}  // namespace

Reply versionsReply(App& app, bool force) {
  auto m = loadManifest(app, force);
  if (!m.ok()) return fail(500, m.msg());
  std::unordered_set<std::string> installed;
  for (const auto& row : installedVersions(app)) installed.insert(jStr(row, "id"));
  Json rows = Json::array();
  for (const auto& v : m->Versions)
    rows.push_back(Json{{"id", v.ID},
                        {"type", v.Type},
                        {"releaseTime", v.ReleaseTime},
                        {"installed", installed.count(v.ID) > 0},
                        {"latest", v.ID == m->LatestRelease || v.ID == m->LatestSnapshot}});
  return Reply{200, Json{{"ok", true},
                         {"latest", {{"release", m->LatestRelease}, {"snapshot", m->LatestSnapshot}}},
                         {"total", rows.size()},
                         {"versions", rows}}};
}

Reply versionDetailReply(App& app, const std::string& id) {
  if (id.empty()) return fail(400, "缺少版本 id");
  // Only one plain folder name can be a version.
  if (!validVersionId(id)) return fail(404, "版本不存在");
  Result<VersionDetail> d = err("");
  if (isRegularFile(app.versionJSONPath(id))) {
    d = readVersionJSON(app, id);
  } else {
    auto m = loadManifest(app, false);
    if (!m.ok()) return fail(500, m.msg());
    const VersionEntry* e = findVersion(*m, id);
    if (!e) return fail(404, "版本不存在");
    d = fetchVersionJSON(app, *e);
  }
  if (!d.ok()) return fail(500, d.msg());
  int libCount = 0;
  for (const auto& lib : d->Libraries)
    if (rulesAllow(lib.Rules)) libCount++;
  return Reply{200, Json{{"ok", true},
                         {"id", d->ID},
                         {"type", d->Type},
                         {"releaseTime", d->ReleaseTime},
                         {"mainClass", d->MainClass},
                         {"javaMajor", d->JavaVersion.MajorVersion},
                         {"javaComponent", d->JavaVersion.Component},
                         {"clientSize", d->Downloads.Client.Size},
                         {"libCount", libCount},
                         {"inheritsFrom", d->InheritsFrom}}};
}

Reply launchCheckReply(App& app, const std::string& requested) {
  std::string id = requested.empty() ? app.settings.get().LastVersion : requested;
  if (id.empty()) return fail(400, "没有选择版本");
  auto rv = resolveInstalledVersion(app, id);
  if (!rv.ok()) return fail(400, rv.msg());
  auto missing = resolvedMissingFiles(app, *rv);
  return Reply{200, Json{{"ok", true},
                         {"ready", missing.empty()},
                         {"missing", missing.empty() ? Json(nullptr) : Json(missing)},
                         {"missingCount", missing.size()}}};
}
