#pragma once
#include "app/app.h"
#include "app/http.h"

void handleSpeedTest(App& app, const HttpRequest& req, HttpResponse& res);
void handleSpeedTestAuto(App& app, const HttpRequest& req, HttpResponse& res);
