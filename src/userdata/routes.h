#pragma once
#include "app/app.h"
#include "wiring/http.h"

void handleInstances(App& app, const HttpRequest& req, HttpResponse& res);
void handleInstanceCreate(App& app, const HttpRequest& req, HttpResponse& res);
void handleInstanceSwitch(App& app, const HttpRequest& req, HttpResponse& res);
void handleInstanceDelete(App& app, const HttpRequest& req, HttpResponse& res);
