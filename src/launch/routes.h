/*
 * Declares the request handlers for launching, stopping and watching the game and for the saved
 * servers; they share one signature and write their answer into res.
 */
#pragma once
#include "app/app.h"
#include "wiring/http.h"

void handleLaunch(App& app, const HttpRequest& req, HttpResponse& res);
void handleStop(App& app, const HttpRequest& req, HttpResponse& res);
void handleGameState(App& app, const HttpRequest& req, HttpResponse& res);
void handleHistory(App& app, const HttpRequest& req, HttpResponse& res);
void handleServers(App& app, const HttpRequest& req, HttpResponse& res);
void handleServersDelete(App& app, const HttpRequest& req, HttpResponse& res);
void handleServersLast(App& app, const HttpRequest& req, HttpResponse& res);
