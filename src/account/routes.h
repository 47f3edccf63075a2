#pragma once
#include "app/app.h"
#include "wiring/http.h"

void handleAccount(App& app, const HttpRequest& req, HttpResponse& res);
void handleAccountOffline(App& app, const HttpRequest& req, HttpResponse& res);
void handleAccountLogout(App& app, const HttpRequest& req, HttpResponse& res);
