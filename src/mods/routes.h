/*
 * Declares the HTTP handlers for resource files, mod loaders, modpacks and mods. They share one
 * signature, so a single function pointer type can hold them all. Each reads its input from req
 * and writes the complete reply, errors included, into res; nothing is returned, so the caller
 * learns the outcome from the response alone. App is passed by reference on every call and the
 * handlers hold no state themselves.
 */
#pragma once
#include "app/app.h"
#include "wiring/http.h"

void handleResourceFiles(App& app, const HttpRequest& req, HttpResponse& res);
void handleResourceToggle(App& app, const HttpRequest& req, HttpResponse& res);
void handleResourceDelete(App& app, const HttpRequest& req, HttpResponse& res);
void handleResourceUpload(App& app, const HttpRequest& req, HttpResponse& res);
void handleModGraph(App& app, const HttpRequest& req, HttpResponse& res);
void handleLoaders(App& app, const HttpRequest& req, HttpResponse& res);
void handleLoaderInstall(App& app, const HttpRequest& req, HttpResponse& res);
void handleModpackImport(App& app, const HttpRequest& req, HttpResponse& res);
void handleFeatured(App& app, const HttpRequest& req, HttpResponse& res);
void handleFeaturedInstall(App& app, const HttpRequest& req, HttpResponse& res);
void handleModSearch(App& app, const HttpRequest& req, HttpResponse& res);
void handleModProject(App& app, const HttpRequest& req, HttpResponse& res);
void handleModPlan(App& app, const HttpRequest& req, HttpResponse& res);
void handleModInstall(App& app, const HttpRequest& req, HttpResponse& res);
void handleModUpdates(App& app, const HttpRequest& req, HttpResponse& res);
void handleModUpdate(App& app, const HttpRequest& req, HttpResponse& res);
void handleModIcon(App& app, const HttpRequest& req, HttpResponse& res);
