/*
 * Holds the table that ties each API path to its method rule and handler, and turns it into a
 * working router. buildRouter walks the table once, wrapping each handler so that it receives app,
 * and sends whatever the table does not name to serveWeb. servedRoutePaths walks the same table
 * with the same test for a handler, so the list it gives matches what buildRouter registers. Paths
 * match exactly, so the order of rows does not decide which handler answers: "/api/java" does not
 * shadow "/api/java/scan".
 */
#include "wiring/routes.h"

#include "account/routes.h"
#include "diag/routes.h"
#include "java/routes.h"
#include "launch/routes.h"
#include "mods/routes.h"
#include "net/routes.h"
#include "update/routes.h"
#include "userdata/routes.h"
#include "versions/routes.h"
#include "wiring/core_routes.h"
#include "wiring/web.h"

namespace {

// The whole table in one place. A route whose subsystem is not built yet has
// no handler and answers like any unknown path.
const RouteEntry kRoutes[] = {
    {"/api/ping", Method::Any, handlePing},
    {"/api/libs", Method::Any, handleLibs},
    {"/api/state", Method::Any, handleState},
    {"/api/versions", Method::Any, handleVersions},
    {"/api/install", Method::Post, handleInstall},
    {"/api/task/cancel", Method::Any, handleTaskCancel},
    {"/api/tasks", Method::Any, handleTasks},
    {"/api/launch/check", Method::Any, handleLaunchCheck},
    {"/api/launch", Method::Any, handleLaunch},
    {"/api/stop", Method::Any, handleStop},
    {"/api/game/state", Method::Any, handleGameState},
    {"/api/logs", Method::Any, handleLogs},
    {"/api/update/check", Method::Any, handleUpdateCheck},
    {"/api/update/apply", Method::Post, handleUpdateApply},
    {"/api/events", Method::Any, handleEvents},
    {"/api/java", Method::Any, handleJava},
    {"/api/java/scan", Method::Any, handleJavaScan},
    {"/api/java/download", Method::Any, handleJavaDownload},
    {"/api/java/download-for-version", Method::Any, handleJavaDownloadForVersion},
    {"/api/java/set", Method::Any, handleJavaSet},
    {"/api/saves", Method::Any, handleSaves},
    {"/api/saves/backup", Method::Any, handleSaveBackup},
    {"/api/saves/delete", Method::Any, handleSaveDelete},
    {"/api/history", Method::Any, handleHistory},
    {"/api/servers", Method::Any, handleServers},
    {"/api/servers/delete", Method::Any, handleServersDelete},
    {"/api/servers/last", Method::Any, handleServersLast},
    {"/api/speedtest", Method::Any, handleSpeedTest},
    {"/api/speedtest/auto", Method::Any, handleSpeedTestAuto},
    {"/api/instances", Method::Any, handleInstances},
    {"/api/instances/create", Method::Any, handleInstanceCreate},
    {"/api/instances/switch", Method::Any, handleInstanceSwitch},
    {"/api/instances/delete", Method::Any, handleInstanceDelete},
    {"/api/settings", Method::Any, handleSettings},
    {"/api/account", Method::Any, handleAccount},
    {"/api/account/login", Method::Any, handleAccountLogin},
    {"/api/account/register", Method::Any, handleAccountRegister},
    {"/api/account/offline", Method::Any, handleAccountOffline},
    {"/api/account/logout", Method::Any, handleAccountLogout},
    {"/api/account/verify", Method::Any, handleAccountVerify},
    {"/api/account/microsoft/start", Method::Any, handleMsStart},
    {"/api/account/microsoft/state", Method::Any, handleMsState},
    {"/api/account/microsoft/cancel", Method::Any, handleMsCancel},
    {"/api/account/microsoft/logout", Method::Any, handleMsLogout},
    {"/api/account/microsoft/refresh", Method::Any, handleMsRefresh},
    {"/api/probe", Method::Any, handleProbe},
    {"/api/notice", Method::Any, handleNotice},
    {"/api/open-dir", Method::Any, handleOpenDir},
    {"/api/version-detail", Method::Any, handleVersionDetail},
    {"/api/loaders", Method::Any, handleLoaders},
    {"/api/loader/install", Method::Any, handleLoaderInstall},
    {"/api/featured", Method::Any, handleFeatured},
    {"/api/featured/install", Method::Post, handleFeaturedInstall},
    {"/api/modpack/import", Method::Post, handleModpackImport},
    {"/api/resource-files", Method::Any, handleResourceFiles},
    {"/api/resource-files/toggle", Method::Any, handleResourceToggle},
    {"/api/resource-files/delete", Method::Any, handleResourceDelete},
    {"/api/resource-files/upload", Method::Any, handleResourceUpload},
    {"/api/crash", Method::Any, handleCrash},
    {"/api/crash/export", Method::Any, handleCrashExport},
    {"/api/memory-recommend", Method::Any, handleMemoryRecommend},
    {"/api/cleanup/scan", Method::Any, handleCleanupScan},
    {"/api/cleanup", Method::Any, handleCleanup},
    {"/api/skins", Method::Any, handleSkins},
    {"/api/skins/upload", Method::Any, handleSkinUpload},
    {"/api/skins/set", Method::Any, handleSkinSet},
    {"/api/skins/preview", Method::Any, handleSkinPreview},
    {"/api/snapshots", Method::Any, handleSnapshots},
    {"/api/snapshots/create", Method::Any, handleSnapshotCreate},
    {"/api/snapshots/restore", Method::Any, handleSnapshotRestore},
    {"/api/snapshots/delete", Method::Any, handleSnapshotDelete},
    {"/api/templates", Method::Any, handleTemplates},
    {"/api/templates/save", Method::Any, handleTemplateSave},
    {"/api/templates/apply", Method::Any, handleTemplateApply},
    {"/api/templates/delete", Method::Any, handleTemplateDelete},
    {"/api/modgraph", Method::Any, handleModGraph},
    {"/api/heal", Method::Any, handleHeal},
    {"/api/jvmtune", Method::Any, handleJvmTune},
    {"/api/cache/clear", Method::Any, handleCacheClear},
    {"/api/pack/export", Method::Any, handlePackExport},
    {"/api/pack/import", Method::Any, handlePackImport},
};

}  // namespace

// The router's handlers keep a reference to app, so app must outlive the router and any copy of
// it. A GET for "/api/install", a Post row, is answered 405 by dispatch before handleInstall runs,
// while a GET for "/api/ping" reaches handlePing.
Router buildRouter(App& app, const std::string& webOverrideDir) {
  Router r;
  for (const auto& e : kRoutes) {
    // A row without a handler must be left out here: the lambda below is itself a valid Handler,
    // so dispatch would find the route and call a null pointer instead of using the fallback. A
    // Post row would also answer 405 to other methods rather than act as an unknown path.
    if (!e.handler) continue;
    AppHandler h = e.handler;
    // Adapts the three-argument table handler to the router's two-argument Handler. The function
    // pointer is captured by value, app by reference.
    r.add(e.path, e.method, [&app, h](const HttpRequest& req, HttpResponse& res) { h(app, req, res); });
  }
  // The folder name is copied into the lambda because the router outlives this call, and the
  // caller's string may not. The fallback has no method check, and it also gets near misses under
  // "/api/", such as "/api/ping/" with its trailing slash.
  r.setFallback([webOverrideDir](const HttpRequest& req, HttpResponse& res) { serveWeb(webOverrideDir, req, res); });
  return r;
}

// Needs no App or Router. Paths in the table must be unique for this to equal Router::paths(): a
// repeated one would be listed twice here but once there, with the later row's handler in force.
// The fallback is not listed in either.
std::vector<std::string> servedRoutePaths() {
  std::vector<std::string> out;
  for (const auto& e : kRoutes)
    if (e.handler) out.emplace_back(e.path);
  return out;
}
