#include "wiring/routes.h"

#include "account/routes.h"
#include "wiring/core_routes.h"
#include "wiring/web.h"
#include "launch/routes.h"
#include "java/routes.h"
#include "mods/routes.h"
#include "userdata/routes.h"
#include "versions/routes.h"
#include "net/routes.h"

namespace {

// The whole table in one place. A route whose subsystem is not built yet has
// no handler and answers like any unknown path.
const RouteEntry kRoutes[] = {
    {"/api/ping", Method::Any, handlePing},
    {"/api/libs", Method::Any, nullptr},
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
    {"/api/update/check", Method::Any, nullptr},
    {"/api/update/apply", Method::Post, nullptr},
    {"/api/events", Method::Any, handleEvents},
    {"/api/java", Method::Any, handleJava},
    {"/api/java/scan", Method::Any, handleJavaScan},
    {"/api/java/download", Method::Any, handleJavaDownload},
    {"/api/java/download-for-version", Method::Any, handleJavaDownloadForVersion},
    {"/api/java/set", Method::Any, handleJavaSet},
    {"/api/saves", Method::Any, nullptr},
    {"/api/saves/backup", Method::Any, nullptr},
    {"/api/saves/delete", Method::Any, nullptr},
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
    {"/api/account/login", Method::Any, nullptr},
    {"/api/account/register", Method::Any, nullptr},
    {"/api/account/offline", Method::Any, handleAccountOffline},
    {"/api/account/logout", Method::Any, handleAccountLogout},
    {"/api/account/verify", Method::Any, nullptr},
    {"/api/account/microsoft/start", Method::Any, nullptr},
    {"/api/account/microsoft/state", Method::Any, nullptr},
    {"/api/account/microsoft/cancel", Method::Any, nullptr},
    {"/api/account/microsoft/logout", Method::Any, nullptr},
    {"/api/account/microsoft/refresh", Method::Any, nullptr},
    {"/api/probe", Method::Any, nullptr},
    {"/api/notice", Method::Any, nullptr},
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
    {"/api/crash", Method::Any, nullptr},
    {"/api/crash/export", Method::Any, nullptr},
    {"/api/memory-recommend", Method::Any, handleMemoryRecommend},
    {"/api/cleanup/scan", Method::Any, nullptr},
    {"/api/cleanup", Method::Any, nullptr},
    {"/api/skins", Method::Any, nullptr},
    {"/api/skins/upload", Method::Any, nullptr},
    {"/api/skins/set", Method::Any, nullptr},
    {"/api/skins/preview", Method::Any, nullptr},
    {"/api/snapshots", Method::Any, nullptr},
    {"/api/snapshots/create", Method::Any, nullptr},
    {"/api/snapshots/restore", Method::Any, nullptr},
    {"/api/snapshots/delete", Method::Any, nullptr},
    {"/api/templates", Method::Any, nullptr},
    {"/api/templates/save", Method::Any, nullptr},
    {"/api/templates/apply", Method::Any, nullptr},
    {"/api/templates/delete", Method::Any, nullptr},
    {"/api/modgraph", Method::Any, handleModGraph},
    {"/api/heal", Method::Any, handleHeal},
    {"/api/jvmtune", Method::Any, handleJvmTune},
    {"/api/cache/clear", Method::Any, nullptr},
    {"/api/pack/export", Method::Any, nullptr},
    {"/api/pack/import", Method::Any, nullptr},
};

}  // namespace

Router buildRouter(App& app, const std::string& webOverrideDir) {
  Router r;
  for (const auto& e : kRoutes) {
    if (!e.handler) continue;
    AppHandler h = e.handler;
    r.add(e.path, e.method, [&app, h](const HttpRequest& req, HttpResponse& res) { h(app, req, res); });
  }
  r.setFallback([webOverrideDir](const HttpRequest& req, HttpResponse& res) { serveWeb(webOverrideDir, req, res); });
  return r;
}
