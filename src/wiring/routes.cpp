#include "wiring/routes.h"

#include "account/routes.h"
#include "wiring/core_routes.h"
#include "wiring/web.h"
#include "launch/routes.h"
#include "java/routes.h"
#include "userdata/routes.h"
#include "versions/routes.h"
#include "net/routes.h"

namespace {

// The whole table in one place. A route whose subsystem is not built yet has
// no handler and answers like any unknown path.
const RouteEntry kRoutes[] = {
    {"/api/ping", handlePing},
    {"/api/libs", nullptr},
    {"/api/state", handleState},
    {"/api/versions", handleVersions},
    {"/api/install", handleInstall},
    {"/api/task/cancel", handleTaskCancel},
    {"/api/tasks", handleTasks},
    {"/api/launch/check", handleLaunchCheck},
    {"/api/launch", handleLaunch},
    {"/api/stop", handleStop},
    {"/api/game/state", handleGameState},
    {"/api/logs", handleLogs},
    {"/api/update/check", nullptr},
    {"/api/update/apply", nullptr},
    {"/api/events", handleEvents},
    {"/api/java", handleJava},
    {"/api/java/scan", handleJavaScan},
    {"/api/java/download", handleJavaDownload},
    {"/api/java/download-for-version", handleJavaDownloadForVersion},
    {"/api/java/set", handleJavaSet},
    {"/api/saves", nullptr},
    {"/api/saves/backup", nullptr},
    {"/api/saves/delete", nullptr},
    {"/api/history", handleHistory},
    {"/api/servers", handleServers},
    {"/api/servers/delete", handleServersDelete},
    {"/api/servers/last", handleServersLast},
    {"/api/speedtest", handleSpeedTest},
    {"/api/speedtest/auto", handleSpeedTestAuto},
    {"/api/instances", handleInstances},
    {"/api/instances/create", handleInstanceCreate},
    {"/api/instances/switch", handleInstanceSwitch},
    {"/api/instances/delete", handleInstanceDelete},
    {"/api/settings", handleSettings},
    {"/api/account", handleAccount},
    {"/api/account/login", nullptr},
    {"/api/account/register", nullptr},
    {"/api/account/offline", handleAccountOffline},
    {"/api/account/logout", handleAccountLogout},
    {"/api/account/verify", nullptr},
    {"/api/account/microsoft/start", nullptr},
    {"/api/account/microsoft/state", nullptr},
    {"/api/account/microsoft/cancel", nullptr},
    {"/api/account/microsoft/logout", nullptr},
    {"/api/account/microsoft/refresh", nullptr},
    {"/api/probe", nullptr},
    {"/api/notice", nullptr},
    {"/api/open-dir", handleOpenDir},
    {"/api/version-detail", handleVersionDetail},
    {"/api/loaders", nullptr},
    {"/api/loader/install", nullptr},
    {"/api/featured", nullptr},
    {"/api/featured/install", nullptr},
    {"/api/modpack/import", nullptr},
    {"/api/resource-files", nullptr},
    {"/api/resource-files/toggle", nullptr},
    {"/api/resource-files/delete", nullptr},
    {"/api/resource-files/upload", nullptr},
    {"/api/crash", nullptr},
    {"/api/crash/export", nullptr},
    {"/api/memory-recommend", handleMemoryRecommend},
    {"/api/cleanup/scan", nullptr},
    {"/api/cleanup", nullptr},
    {"/api/skins", nullptr},
    {"/api/skins/upload", nullptr},
    {"/api/skins/set", nullptr},
    {"/api/skins/preview", nullptr},
    {"/api/snapshots", nullptr},
    {"/api/snapshots/create", nullptr},
    {"/api/snapshots/restore", nullptr},
    {"/api/snapshots/delete", nullptr},
    {"/api/templates", nullptr},
    {"/api/templates/save", nullptr},
    {"/api/templates/apply", nullptr},
    {"/api/templates/delete", nullptr},
    {"/api/modgraph", nullptr},
    {"/api/heal", handleHeal},
    {"/api/jvmtune", handleJvmTune},
    {"/api/cache/clear", nullptr},
    {"/api/pack/export", nullptr},
    {"/api/pack/import", nullptr},
};

}  // namespace

std::span<const RouteEntry> routeTable() { return kRoutes; }

Router buildRouter(App& app, const std::string& webOverrideDir) {
  Router r;
  for (const auto& e : kRoutes) {
    if (!e.handler) continue;
    AppHandler h = e.handler;
    r.add(e.path, [&app, h](const HttpRequest& req, HttpResponse& res) { h(app, req, res); });
  }
  r.setFallback([webOverrideDir](const HttpRequest& req, HttpResponse& res) { serveWeb(webOverrideDir, req, res); });
  return r;
}
