/*
 * Answers requests to list, rescan, set and download Java runtimes and to advise on memory and JVM
 * options. The handlers share one signature and write their reply into res.
 */
#pragma once
// Java runtime routes, memory and JVM advice.
#include "app/app.h"
#include "wiring/http.h"

void handleJava(App& app, const HttpRequest& req, HttpResponse& res);
void handleJavaScan(App& app, const HttpRequest& req, HttpResponse& res);
void handleJavaSet(App& app, const HttpRequest& req, HttpResponse& res);
void handleJavaDownload(App& app, const HttpRequest& req, HttpResponse& res);
void handleJavaDownloadForVersion(App& app, const HttpRequest& req, HttpResponse& res);
void handleMemoryRecommend(App& app, const HttpRequest& req, HttpResponse& res);
void handleJvmTune(App& app, const HttpRequest& req, HttpResponse& res);
