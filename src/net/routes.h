/*
 * Speed test endpoints: one reports timings, the other also switches mirror.
 */
#pragma once
#include "app/app.h"
#include "wiring/http.h"

void handleSpeedTest(App& app, const HttpRequest& req, HttpResponse& res);
void handleSpeedTestAuto(App& app, const HttpRequest& req, HttpResponse& res);
