/*
 * Answers the state poll with one JSON object gathered from accounts, settings, Java, installed
 * versions, usage and the current task. The small helpers each shape one section, and handleState
 * joins them with the host profile and the uptime. Nothing of the request is read.
 */
#include <chrono>

#include "account/account.h"
#include "account/accounts.h"
#include "app/identity.h"
#include "app/log.h"
#include "java/java.h"
#include "launch/game.h"
#include "platform/host.h"
#include "versions/descriptor.h"
#include "versions/installed.h"
#include "wiring/routes.h"
#include "wiring/usage.h"

namespace {

Json accountPage(App& app) { return accountPageForm(currentAccount(app)); }

Json noticeInfo(App& app) { return noticeToJson(app.part<AccountStore>().notice()); }

Json javaPageList(App& app) { return javaListJson(javaListNow(app)); }
Json runningGame(App& app) { return gameState(app); }
Json installedList(App& app) { return installedVersions(app); }

}  // namespace

void handleState(App& app, const HttpRequest&, HttpResponse& res) {
  const HostProfile& host = hostProfile();
  // The steady clock keeps the uptime right when the system time is changed.
  auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - app.startedAt);
  // One copy of the settings feeds accounts, settings and usage, so these sections agree even if a
  // change lands meanwhile.
  Settings s = app.settings.get();
  // Fetched once, so the null test and the snapshot below see the same task.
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
             {"account", accountPage(app)},
             {"accounts", accountsState(app, s)},
             {"settings", settingsToJson(s)},
             {"java", javaPageList(app)},
             {"notice", noticeInfo(app)},
             {"running", runningGame(app)},
             {"installed", installedList(app)},
             {"usage", app.part<UsageCache>().get(s.GameDir)},
             {"task", task ? task->snapshot() : Json(nullptr)},
             {"errors", errors ? Json(*errors) : Json(nullptr)}};
  writeJSON(res, 200, state);
}
