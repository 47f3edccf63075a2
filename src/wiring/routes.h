#pragma once
// The wiring on top of the subsystems: the route table and the state route.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/app.h"
#include "wiring/router.h"

using AppHandler = void (*)(App&, const HttpRequest&, HttpResponse&);

// Every fact about one route.
struct RouteEntry {
  const char* path;
  Method method;       // Post: other methods get 405 before the handler
  uint64_t bodyLimit;  // the most body bytes a request may carry (413 beyond)
  AppHandler handler;  // null: not served yet, falls through to "/"
};

// Builds the router for app; webOverrideDir is the "web" folder beside the
// executable.
Router buildRouter(App& app, const std::string& webOverrideDir);
// The paths of the routes that have a handler, in table order.
std::vector<std::string> servedRoutePaths();

void handleState(App& app, const HttpRequest& req, HttpResponse& res);
