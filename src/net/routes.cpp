/*
 * Serves the speed test as JSON; both handlers wait until every source has finished or timed out.
 */
#include "net/routes.h"

#include "net/sources.h"

namespace {
Json resultsJson(const std::vector<SpeedResult>& results) {
  Json arr = Json::array();
  for (const auto& r : results) arr.push_back(speedResultJson(r));
  return arr;
}
}  // namespace

void handleSpeedTest(App& app, const HttpRequest&, HttpResponse& res) {
  auto results = speedTest();
  // "ok" stays true even when no source answered; each result carries its own flag.
  writeJSON(res, 200, Json{{"ok", true}, {"results", resultsJson(results)}, {"current", app.settings.get().Mirror}});
}

void handleSpeedTestAuto(App& app, const HttpRequest&, HttpResponse& res) {
  AutoMirrorResult r = autoMirror(app);
  writeJSON(res, 200, Json{{"ok", true}, {"results", resultsJson(r.results)}, {"current", r.current}});
}
