/*
 * Declares request handlers sharing one signature: they read from req, act through app and write
 * the reply into res.
 */
#pragma once
#include "app/app.h"
#include "wiring/http.h"

void handleVersions(App& app, const HttpRequest& req, HttpResponse& res);
void handleVersionDetail(App& app, const HttpRequest& req, HttpResponse& res);
void handleInstall(App& app, const HttpRequest& req, HttpResponse& res);
void handleLaunchCheck(App& app, const HttpRequest& req, HttpResponse& res);
void handleHeal(App& app, const HttpRequest& req, HttpResponse& res);
