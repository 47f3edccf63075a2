/*
 * Finds a request's route by hash lookup on its path and runs the handler, or the fallback if one
 * is set.
 */
#include "wiring/router.h"

void Router::add(const std::string& path, Method method, Handler h) {
  // Adding a path again replaces its route but keeps its first place in order_.
  if (!routes_.count(path)) order_.push_back(path);
  routes_[path] = Route{method, std::move(h)};
}

void Router::dispatch(const HttpRequest& req, HttpResponse& res) const {
  auto it = routes_.find(req.path);
  if (it == routes_.end()) {
    if (fallback_) fallback_(req, res);
    return;
  }
  if (it->second.method == Method::Post && req.method != "POST") return writeFail(res, 405, "method");
  it->second.handler(req, res);
}
