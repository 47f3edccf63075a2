#pragma once
#include "app/app.h"
#include "wiring/http.h"

void handleResourceFiles(App& app, const HttpRequest& req, HttpResponse& res);
void handleResourceToggle(App& app, const HttpRequest& req, HttpResponse& res);
void handleResourceDelete(App& app, const HttpRequest& req, HttpResponse& res);
void handleResourceUpload(App& app, const HttpRequest& req, HttpResponse& res);
void handleModGraph(App& app, const HttpRequest& req, HttpResponse& res);
