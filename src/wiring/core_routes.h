#pragma once
// Routes of the launcher core: ping, open-dir, settings, logs, events, tasks.
#include "app/app.h"
#include "wiring/http.h"

void handlePing(App& app, const HttpRequest& req, HttpResponse& res);
void handleOpenDir(App& app, const HttpRequest& req, HttpResponse& res);
void handleSettings(App& app, const HttpRequest& req, HttpResponse& res);
void handleLogs(App& app, const HttpRequest& req, HttpResponse& res);
void handleEvents(App& app, const HttpRequest& req, HttpResponse& res);
void handleTasks(App& app, const HttpRequest& req, HttpResponse& res);
void handleTaskCancel(App& app, const HttpRequest& req, HttpResponse& res);

// The event-stream loop, separated from the route so it can be driven with a
// shorter ping interval in tests.
void streamEvents(StreamWriter& w, int pingIntervalMs);
