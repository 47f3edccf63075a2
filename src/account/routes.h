#pragma once
#include "app/app.h"
#include "wiring/http.h"

void handleAccount(App& app, const HttpRequest& req, HttpResponse& res);
void handleAccountOffline(App& app, const HttpRequest& req, HttpResponse& res);
void handleAccountLogout(App& app, const HttpRequest& req, HttpResponse& res);
void handleAccountLogin(App& app, const HttpRequest& req, HttpResponse& res);
void handleAccountRegister(App& app, const HttpRequest& req, HttpResponse& res);
void handleAccountVerify(App& app, const HttpRequest& req, HttpResponse& res);
void handleProbe(App& app, const HttpRequest& req, HttpResponse& res);
void handleNotice(App& app, const HttpRequest& req, HttpResponse& res);
void handleMsStart(App& app, const HttpRequest& req, HttpResponse& res);
void handleMsState(App& app, const HttpRequest& req, HttpResponse& res);
void handleMsCancel(App& app, const HttpRequest& req, HttpResponse& res);
void handleMsLogout(App& app, const HttpRequest& req, HttpResponse& res);
void handleMsRefresh(App& app, const HttpRequest& req, HttpResponse& res);
void handleAccounts(App& app, const HttpRequest& req, HttpResponse& res);
void handleAccountSwitch(App& app, const HttpRequest& req, HttpResponse& res);
void handleAccountRemove(App& app, const HttpRequest& req, HttpResponse& res);
void handleYggServers(App& app, const HttpRequest& req, HttpResponse& res);
void handleYggServerRemove(App& app, const HttpRequest& req, HttpResponse& res);
void handleYggLogin(App& app, const HttpRequest& req, HttpResponse& res);
