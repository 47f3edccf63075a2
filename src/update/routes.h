/*
 * Declares the HTTP handlers for checking and applying an update.
 */
#pragma once
// Self-update routes.
#include "app/app.h"
#include "wiring/http.h"

void handleUpdateCheck(App& app, const HttpRequest& req, HttpResponse& res);
void handleUpdateApply(App& app, const HttpRequest& req, HttpResponse& res);
