#pragma once
// Diagnostics routes: crash analysis, component libraries.
#include "app/app.h"
#include "wiring/http.h"

void handleCrash(App& app, const HttpRequest& req, HttpResponse& res);
void handleCrashExport(App& app, const HttpRequest& req, HttpResponse& res);
void handleLibs(App& app, const HttpRequest& req, HttpResponse& res);
