/*
 * Builds the JSON replies for the version list, the details of one version and the check before
 * launch. Each operation gathers its data from sources such as the manifest, the installed
 * versions or the settings, returns early with an error when a needed step fails, and shapes the
 * success reply itself.
 */
#include "versions/catalog.h"

#include <unordered_set>

#include "app/app.h"
#include "base/files.h"
#include "versions/descriptor.h"
#include "versions/installed.h"
#include "versions/manifest.h"

Result<Json> versionsReply(App& app, bool force) {
  auto m = loadManifest(app, force);
  if (!m.ok()) return m.error();
  // The IDs go into a set so that each manifest row costs one lookup. Rows come from the manifest,
  // so an installed version it does not list does not appear.
  std::unordered_set<std::string> installed;
  for (const auto& row : installedVersions(app)) installed.insert(jStr(row, "id"));
  Json rows = Json::array();
  for (const auto& v : m->Versions)
    rows.push_back(Json{{"id", v.ID},
                        {"type", v.Type},
                        {"releaseTime", v.ReleaseTime},
                        {"installed", installed.count(v.ID) > 0},
                        {"latest", v.ID == m->LatestRelease || v.ID == m->LatestSnapshot}});
  return Json{{"ok", true},
              {"latest", {{"release", m->LatestRelease}, {"snapshot", m->LatestSnapshot}}},
              {"total", rows.size()},
              {"versions", rows}};
}

Result<Json> versionDetailReply(App& app, const std::string& id) {
  if (id.empty()) return badRequest("缺少版本 id");
  // Only one plain folder name can be a version.
  if (!validVersionId(id)) return notFound("版本不存在");
  // A placeholder that either branch overwrites. A descriptor on disk is used without loading the
  // manifest.
  Result<VersionDetail> d = err("");
  if (isRegularFile(app.versionJSONPath(id))) {
    d = readVersionJSON(app, id);
  } else {
    auto m = loadManifest(app, false);
    if (!m.ok()) return m.error();
    const VersionEntry* e = findVersion(*m, id);
    if (!e) return notFound("版本不存在");
    // e points into m, so the fetch has to happen while this block keeps m alive.
    d = fetchVersionJSON(app, *e);
  }
  if (!d.ok()) return d.error();
  int libCount = 0;
  for (const auto& lib : d->Libraries)
    if (rulesAllow(lib.Rules)) libCount++;
  return Json{{"ok", true},
              {"id", d->ID},
              {"type", d->Type},
              {"releaseTime", d->ReleaseTime},
              {"mainClass", d->MainClass},
              {"javaMajor", d->JavaVersion.MajorVersion},
              {"javaComponent", d->JavaVersion.Component},
              {"clientSize", d->Downloads.Client.Size},
              {"libCount", libCount},
              {"inheritsFrom", d->InheritsFrom}};
}

Result<Json> launchCheckReply(App& app, const std::string& requested) {
  std::string id = requested.empty() ? app.settings.get().LastVersion : requested;
  if (id.empty()) return badRequest("没有选择版本");
  auto rv = resolveInstalledVersion(app, id);
  if (!rv.ok()) return badRequest(rv.msg());
  auto missing = resolvedMissingFiles(app, *rv);
  // An empty list is sent as null: with nothing missing the reply has ready true, missing null and
  // missingCount 0.
  return Json{{"ok", true},
              {"ready", missing.empty()},
              {"missing", missing.empty() ? Json(nullptr) : Json(missing)},
              {"missingCount", missing.size()}};
}
