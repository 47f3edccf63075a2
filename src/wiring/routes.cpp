/*
 * Turns one static table of API paths into a Router whose handlers are bound to the running app.
 * buildRouter walks the table once at set-up; after that a request meets only the router, which
 * finds the path, checks the method and calls a small closure that passes app on to the
 * subsystem's function. Paths outside the table go to the web page server. servedRoutePaths reads
 * the same table under the same condition, so a new route needs just one new line there. The table
 * is constant, and the state the handlers share is app itself.
 */
#include "wiring/routes.h"

#include "account/routes.h"
#include "diag/routes.h"
#include "java/routes.h"
#include "launch/routes.h"
#include "mods/modpack.h"
#include "mods/routes.h"
#include "net/routes.h"
#include "update/routes.h"
#include "userdata/routes.h"
#include "versions/routes.h"
#include "wiring/core_routes.h"
#include "wiring/web.h"

namespace {

// The 64-bit type keeps the products below in 64 bits: 1024 * kMiB is 1,073,741,824, and a factor
// of 4096 would give 4,294,967,296, one more than 32 bits can hold.
constexpr uint64_t kMiB = 1024 * 1024;
// What a request's body may carry: kHeldBody for bodies held in memory;
// uploads more, as only multipart forms, whose files go to disk as they
// arrive, may pass kMaxHeldBody.
constexpr uint64_t kHeldBody = kMaxHeldBody;
// 16 * 1,048,576 gives 16,777,216 bytes for the whole request body, a form's boundaries and part
// headers included, since the server compares the limit with Content-Length or with the sum of the
// chunk sizes. A limit also picks the time allowed: a form on a route above kMaxHeldBody gets 24
// hours to arrive, any other body 30 seconds.
constexpr uint64_t kSkinBody = 16 * kMiB;  // a skin is a small image
// Modpacks, resource files and exported packs: archives of any size a
// player may reasonably hold.
constexpr uint64_t kArchiveBody = 1024 * kMiB;
// A modpack upload is refused at its head once it is larger than the import
// takes (a form's framing aside), before anything is spooled.
constexpr uint64_t kModpackBody = ModpackLimits{}.maxUpload + kMiB;

// The whole table in one place. A route whose subsystem is not built yet has
// no handler and answers like any unknown path.
const RouteEntry kRoutes[] = {
    {"/api/ping", Method::Any, kHeldBody, handlePing},
    {"/api/libs", Method::Any, kHeldBody, handleLibs},
    {"/api/state", Method::Any, kHeldBody, handleState},
    {"/api/versions", Method::Any, kHeldBody, handleVersions},
    {"/api/install", Method::Post, kHeldBody, handleInstall},
    {"/api/task/cancel", Method::Any, kHeldBody, handleTaskCancel},
    {"/api/tasks", Method::Any, kHeldBody, handleTasks},
    {"/api/launch/check", Method::Any, kHeldBody, handleLaunchCheck},
    {"/api/launch", Method::Any, kHeldBody, handleLaunch},
    {"/api/stop", Method::Any, kHeldBody, handleStop},
    {"/api/game/state", Method::Any, kHeldBody, handleGameState},
    {"/api/logs", Method::Any, kHeldBody, handleLogs},
    {"/api/update/check", Method::Any, kHeldBody, handleUpdateCheck},
    {"/api/update/apply", Method::Post, kHeldBody, handleUpdateApply},
    {"/api/events", Method::Any, kHeldBody, handleEvents},
    {"/api/java", Method::Any, kHeldBody, handleJava},
    {"/api/java/scan", Method::Any, kHeldBody, handleJavaScan},
    {"/api/java/download", Method::Any, kHeldBody, handleJavaDownload},
    {"/api/java/download-for-version", Method::Any, kHeldBody, handleJavaDownloadForVersion},
    {"/api/java/set", Method::Any, kHeldBody, handleJavaSet},
    {"/api/saves", Method::Any, kHeldBody, handleSaves},
    {"/api/saves/backup", Method::Any, kHeldBody, handleSaveBackup},
    {"/api/saves/delete", Method::Any, kHeldBody, handleSaveDelete},
    {"/api/history", Method::Any, kHeldBody, handleHistory},
    {"/api/servers", Method::Any, kHeldBody, handleServers},
    {"/api/servers/delete", Method::Any, kHeldBody, handleServersDelete},
    {"/api/servers/last", Method::Any, kHeldBody, handleServersLast},
    {"/api/speedtest", Method::Any, kHeldBody, handleSpeedTest},
    {"/api/speedtest/auto", Method::Any, kHeldBody, handleSpeedTestAuto},
    {"/api/instances", Method::Any, kHeldBody, handleInstances},
    {"/api/instances/create", Method::Any, kHeldBody, handleInstanceCreate},
    {"/api/instances/switch", Method::Any, kHeldBody, handleInstanceSwitch},
    {"/api/instances/delete", Method::Any, kHeldBody, handleInstanceDelete},
    {"/api/instances/account", Method::Post, kHeldBody, handleInstanceAccount},
    {"/api/settings", Method::Any, kHeldBody, handleSettings},
    {"/api/account", Method::Any, kHeldBody, handleAccount},
    {"/api/account/login", Method::Any, kHeldBody, handleAccountLogin},
    {"/api/account/register", Method::Any, kHeldBody, handleAccountRegister},
    {"/api/account/offline", Method::Any, kHeldBody, handleAccountOffline},
    {"/api/account/logout", Method::Any, kHeldBody, handleAccountLogout},
    {"/api/account/verify", Method::Any, kHeldBody, handleAccountVerify},
    {"/api/account/microsoft/start", Method::Any, kHeldBody, handleMsStart},
    {"/api/account/microsoft/state", Method::Any, kHeldBody, handleMsState},
    {"/api/account/microsoft/cancel", Method::Any, kHeldBody, handleMsCancel},
    {"/api/account/microsoft/logout", Method::Any, kHeldBody, handleMsLogout},
    {"/api/account/microsoft/refresh", Method::Any, kHeldBody, handleMsRefresh},
    {"/api/accounts", Method::Any, kHeldBody, handleAccounts},
    {"/api/accounts/switch", Method::Post, kHeldBody, handleAccountSwitch},
    {"/api/accounts/remove", Method::Post, kHeldBody, handleAccountRemove},
    {"/api/yggdrasil/servers", Method::Any, kHeldBody, handleYggServers},
    {"/api/yggdrasil/servers/remove", Method::Post, kHeldBody, handleYggServerRemove},
    {"/api/account/yggdrasil/login", Method::Post, kHeldBody, handleYggLogin},
    {"/api/probe", Method::Any, kHeldBody, handleProbe},
    {"/api/notice", Method::Any, kHeldBody, handleNotice},
    {"/api/open-dir", Method::Any, kHeldBody, handleOpenDir},
    {"/api/version-detail", Method::Any, kHeldBody, handleVersionDetail},
    {"/api/loaders", Method::Any, kHeldBody, handleLoaders},
    {"/api/loader/install", Method::Any, kHeldBody, handleLoaderInstall},
    {"/api/featured", Method::Any, kHeldBody, handleFeatured},
    {"/api/featured/install", Method::Post, kHeldBody, handleFeaturedInstall},
    {"/api/modpack/import", Method::Post, kModpackBody, handleModpackImport},
    {"/api/mods/search", Method::Any, kHeldBody, handleModSearch},
    {"/api/mods/project", Method::Any, kHeldBody, handleModProject},
    {"/api/mods/plan", Method::Post, kHeldBody, handleModPlan},
    {"/api/mods/install", Method::Post, kHeldBody, handleModInstall},
    {"/api/mods/updates", Method::Any, kHeldBody, handleModUpdates},
    {"/api/mods/update", Method::Post, kHeldBody, handleModUpdate},
    {"/api/mods/icon", Method::Any, kHeldBody, handleModIcon},
    {"/api/resource-files", Method::Any, kHeldBody, handleResourceFiles},
    {"/api/resource-files/toggle", Method::Any, kHeldBody, handleResourceToggle},
    {"/api/resource-files/delete", Method::Any, kHeldBody, handleResourceDelete},
    {"/api/resource-files/upload", Method::Any, kArchiveBody, handleResourceUpload},
    {"/api/crash", Method::Any, kHeldBody, handleCrash},
    {"/api/crash/export", Method::Any, kHeldBody, handleCrashExport},
    {"/api/memory-recommend", Method::Any, kHeldBody, handleMemoryRecommend},
    {"/api/cleanup/scan", Method::Any, kHeldBody, handleCleanupScan},
    {"/api/cleanup", Method::Any, kHeldBody, handleCleanup},
    {"/api/skins", Method::Any, kHeldBody, handleSkins},
    {"/api/skins/upload", Method::Any, kSkinBody, handleSkinUpload},
    {"/api/skins/set", Method::Any, kHeldBody, handleSkinSet},
    {"/api/skins/preview", Method::Any, kHeldBody, handleSkinPreview},
    {"/api/snapshots", Method::Any, kHeldBody, handleSnapshots},
    {"/api/snapshots/create", Method::Any, kHeldBody, handleSnapshotCreate},
    {"/api/snapshots/restore", Method::Any, kHeldBody, handleSnapshotRestore},
    {"/api/snapshots/delete", Method::Any, kHeldBody, handleSnapshotDelete},
    {"/api/templates", Method::Any, kHeldBody, handleTemplates},
    {"/api/templates/save", Method::Any, kHeldBody, handleTemplateSave},
    {"/api/templates/apply", Method::Any, kHeldBody, handleTemplateApply},
    {"/api/templates/delete", Method::Any, kHeldBody, handleTemplateDelete},
    {"/api/modgraph", Method::Any, kHeldBody, handleModGraph},
    {"/api/heal", Method::Any, kHeldBody, handleHeal},
    {"/api/jvmtune", Method::Any, kHeldBody, handleJvmTune},
    {"/api/cache/clear", Method::Any, kHeldBody, handleCacheClear},
    {"/api/pack/export", Method::Any, kHeldBody, handlePackExport},
    {"/api/pack/import", Method::Any, kArchiveBody, handlePackImport},
};

}  // namespace

// The returned router keeps a reference to app in each route's closure, so app must outlive the
// router and every copy of it. webOverrideDir is copied into the fallback, so the caller's string
// may go away. The order of the table does not affect matching, since paths are compared whole; it
// only sets the order of Router::paths(). If a path stood in the table twice, the later entry
// would win.
Router buildRouter(App& app, const std::string& webOverrideDir) {
  Router r;
  for (const auto& e : kRoutes) {
    // A skipped entry leaves no trace in the router: has() is false for its path, dispatch hands
    // the request to the fallback, and bodyLimit() gives kMaxHeldBody whatever limit the table
    // names.
    if (!e.handler) continue;
    // The plain function pointer is copied so that the closure carries its own handler and needs
    // nothing from the loop.
    AppHandler h = e.handler;
    // The closure adapts the three-argument handler to the router's two-argument one. The method
    // is checked before it runs: GET on /api/install finds a Post entry, "GET" differs from
    // "POST", and the reply is an error without handleInstall being called. HEAD reaches the
    // router as GET, so it is refused there too, while a route marked Any lets every method
    // through to its handler.
    r.add(
        e.path, e.method, [&app, h](const HttpRequest& req, HttpResponse& res) { h(app, req, res); }, e.bodyLimit);
  }
  // This also receives unknown paths under /api/, with any method, so serveWeb has to answer those
  // as well as page files. Without a fallback, dispatch would return and leave the response
  // untouched.
  r.setFallback([webOverrideDir](const HttpRequest& req, HttpResponse& res) { serveWeb(webOverrideDir, req, res); });
  return r;
}

// Needs neither an App nor a built router. The result equals Router::paths() as long as no path is
// repeated in the table; a repeated one would be listed twice here and once there.
std::vector<std::string> servedRoutePaths() {
  std::vector<std::string> out;
  // The condition must stay the same as the skip in buildRouter, or this list would name paths
  // that in fact fall through to the web pages.
  for (const auto& e : kRoutes)
    if (e.handler) out.emplace_back(e.path);
  return out;
}
