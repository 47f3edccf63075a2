/*
 * Answers the launcher's basic requests by reading or changing App and replying in JSON. The event
 * stream differs: its handler only sets headers and stores a function, and the loop runs later,
 * when the reply is streamed. That loop greets the client, subscribes, replays the logged lines,
 * then passes on queued messages with pings in between until a write fails, the client leaves or
 * the subscription closes.
 */
#include "wiring/core_routes.h"

#include <chrono>

#include "app/identity.h"
#include "app/log.h"
#include "base/clock.h"
#include "base/files.h"
#include "platform/os.h"

void handlePing(App&, const HttpRequest&, HttpResponse& res) {
  writeJSON(res, 200,
            Json{{"ok", true}, {"app", kAppShort}, {"name", kAppName}, {"version", kAppVersion}, {"code", kAppCode}});
}

// The request picks a folder by keyword and never supplies a path; an unknown or absent keyword
// opens the instance folder. The reply is ok whatever becomes of the opening.
void handleOpenDir(App& app, const HttpRequest& req, HttpResponse& res) {
  std::string which = RequestBody(req).str("which");
  std::string target;
  if (which == "data") {
    target = app.DataDir;
  } else if (which == "logs") {
    target = app.logFile();
  } else if (which == "mods" || which == "backups" || which == "shaderpacks" || which == "resourcepacks") {
    target = joinPath(app.instanceDir(), which);
    (void)makeDirs(target);
  } else if (which == "saves") {
    target = app.savesDir();
    (void)makeDirs(target);
  } else {
    target = app.instanceDir();
  }
  openPath(target);
  writeJSON(res, 200, Json{{"ok", true}, {"dir", target}});
}

void handleSettings(App& app, const HttpRequest& req, HttpResponse& res) {
  if (req.method == "GET") {
    writeJSON(res, 200, Json{{"ok", true}, {"settings", settingsToJson(app.settings.get())}});
    return;
  }
  RequestBody body(req);
  Json patch = body.only(settingsPatchKeys());
  // A body that is not JSON comes out of only() without members, which would look like a patch
  // that changes nothing; parsed() tells the two apart. All checks come before update, so a
  // refused patch changes no setting.
  if (!body.parsed() || !settingsBodyDecodes(patch)) return writeError(res, badRequest("参数错误"));
  if (Status fits = settingsPatchFits(patch); !fits.ok()) return writeError(res, fits.error());
  // A change whose save failed is not kept; the failure is reported, or the
  // player would believe it kept.
  Status saved;
  Settings after = app.settings.update([&](Settings& s) { applySettingsPatch(s, patch); }, &saved);
  if (!saved.ok()) {
    logRepeated("settings-save", "保存设置失败：%s", saved.error().msg.c_str());
    return writeError(res, saved.error());
  }
  // The game folder is made after the change, outside the settings lock.
  (void)makeDirs(after.GameDir);
  writeJSON(res, 200, Json{{"ok", true}, {"settings", settingsToJson(after)}});
}

void handleLogs(App&, const HttpRequest&, HttpResponse& res) {
  writeJSON(res, 200, Json{{"ok", true}, {"lines", logs()}});
}

static std::string logEvent(const std::string& line) {
  // JSON encoding turns a line break inside the text into \n, which keeps the event on one data
  // line. The replace handler substitutes invalid UTF-8, where the default would throw.
  return "event: log\ndata: " + Json(line).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
}

void streamEvents(StreamWriter& w, int pingIntervalMs) {
  if (!w.write("event: ready\ndata: {\"ok\":true}\n\n")) return;
  // Subscribing comes before reading the backlog; in the other order a line logged between the two
  // calls would reach neither.
  auto sub = subscribe();
  std::string burst;
  for (const auto& line : logs()) burst += logEvent(line);
  bool alive = burst.empty() || w.write(burst);
  auto nextPing = std::chrono::steady_clock::now() + std::chrono::milliseconds(pingIntervalMs);
  while (alive) {
    auto now = std::chrono::steady_clock::now();
    if (now >= nextPing) {
      alive = w.write("event: ping\ndata: {\"t\":" + std::to_string(nowMs()) + "}\n\n");
      // Counted from now rather than from the missed moment, so a stalled client does not get
      // several pings in a row.
      nextPing = now + std::chrono::milliseconds(pingIntervalMs);
      continue;
    }
    // Short waits, so a client that has gone frees its thread at once
    // rather than at the next ping.
    if (w.gone()) break;
    int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(nextPing - now).count());
    StreamMessage m;
    // Waits at most 201 ms. The added 1 matters near a ping: 0.4 ms left truncates to 0, and a
    // wait of 0 would make the loop spin.
    if (!sub->pop(m, std::min(wait, 200) + 1)) {
      if (sub->closed()) break;
      continue;
    }
    // An unnamed message is a log line and gets encoded; a named one is sent as it is, so its data
    // must hold no line break.
    alive = w.write(m.name.empty() ? logEvent(m.data) : "event: " + m.name + "\ndata: " + m.data + "\n\n");
  }
  unsubscribe(sub);
}

void handleEvents(App&, const HttpRequest&, HttpResponse& res) {
  res.status = 200;
  res.contentType = "text/event-stream";
  res.setHeader("Cache-Control", "no-cache");
  res.setHeader("Connection", "keep-alive");
  // Asks a proxy that honours this header not to buffer, which would hold events back.
  res.setHeader("X-Accel-Buffering", "no");
  res.stream = [](StreamWriter& w) { streamEvents(w, 25000); };
}

void handleTasks(App& app, const HttpRequest&, HttpResponse& res) {
  TaskPtr t = app.tasks.current();
  writeJSON(res, 200, Json{{"ok", true}, {"task", t ? t->snapshot() : Json(nullptr)}});
}

void handleTaskCancel(App& app, const HttpRequest&, HttpResponse& res) {
  if (TaskPtr t = app.tasks.current()) {
    t->Cancel();
    logf("已请求取消任务 %s", t->Title.c_str());
  }
  // The same reply with no task running, so a cancel that arrives after the end is no error.
  writeJSON(res, 200, Json{{"ok", true}});
}
