#include "wiring/router.h"

void Router::add(const std::string& path, Handler h) {
  if (!routes_.count(path)) order_.push_back(path);
  routes_[path] = std::move(h);
}

void Router::dispatch(const HttpRequest& req, HttpResponse& res) const {
  auto it = routes_.find(req.path);
  if (it != routes_.end()) {
    it->second(req, res);
    return;
  }
  if (fallback_) fallback_(req, res);
}
