/*
 * Answers the state request with one JSON object that gathers the app, settings, task, usage and
 * error data. The parts are collected one after another with no common lock, so they may be
 * moments apart. The small helpers each supply one section; those for account, notice, Java and
 * game return fixed values that keep the shape of the answer complete.
 */
#include <chrono>

#include "app/identity.h"
#include "app/log.h"
#include "app/routes.h"
#include "app/usage.h"
#include "platform/host.h"
#include "versions/descriptor.h"

namespace {

Json accountPageForm(App&) {
  // Until accounts are built: the record of a fresh start.
  return Json{{"name", ""}, {"uuid", ""}, {"token", ""}, {"online", false}, {"mode", "offline"}};
}

Json noticeInfo(App&) {
  return Json{{"notice", ""}, {"version", ""}, {"source", ""}, {"ts", 0}, {"online", false}};
}

Json javaList(App&) { return Json::array(); }
Json gameState(App&) { return Json{{"running", false}}; }
Json installedList(App& app) { return installedVersions(app); }

}  // namespace

void handleState(App& app, const HttpRequest&, HttpResponse& res) {
  const HostProfile& host = hostProfile();
  auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - app.startedAt);
  // One copy serves both the settings section and the usage lookup, so both speak of the same game
  // directory.
  Settings s = app.settings.get();
  // Holding the shared pointer keeps the task alive if a new claim replaces it in the slot
  // meanwhile. A finished task stays there and is still reported; null means none was ever
  // claimed.
  TaskPtr task = app.tasks.current();
  auto errors = popErrors();
  Json state{{"app",
              {{"name", kAppName},
               {"version", kAppVersion},
               {"code", kAppCode},
               {"build", kAppBuild},
               {"platform", host.statePlatform},
               {"arch", host.stateArch},
               {"uptimeSec", uptime.count()},
               {"dataDir", app.DataDir}}},
             {"account", accountPageForm(app)},
             {"settings", settingsToJson(s)},
             {"java", javaList(app)},
             {"notice", noticeInfo(app)},
             {"running", gameState(app)},
             {"installed", installedList(app)},
             {"usage", app.part<UsageCache>().get(s.GameDir)},
             {"task", task ? task->snapshot() : Json(nullptr)},
             {"errors", errors ? Json(*errors) : Json(nullptr)}};
  writeJSON(res, 200, state);
}
