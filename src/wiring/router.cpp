/*
 * Maps exact paths to handlers; nothing here locks, so routes must all be added before threads
 * dispatch.
 */
#include "wiring/router.h"

void Router::add(const std::string& path, Method method, Handler h, uint64_t bodyLimit) {
  // A path added again keeps its first place in order_ but takes the new method, handler and
  // limit.
  if (!routes_.count(path)) order_.push_back(path);
  routes_[path] = Route{method, std::move(h), bodyLimit};
}

uint64_t Router::bodyLimit(const std::string& path) const {
  auto it = routes_.find(path);
  return it == routes_.end() ? kMaxHeldBody : it->second.bodyLimit;
}

void Router::dispatch(const HttpRequest& req, HttpResponse& res) const {
  auto it = routes_.find(req.path);
  if (it == routes_.end()) {
    if (fallback_) fallback_(req, res);
    return;
  }
  if (it->second.method == Method::Post && req.method != "POST")
    return writeError(res, err("method", ErrorKind::WrongMethod));
  it->second.handler(req, res);
}
