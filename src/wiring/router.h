#pragma once
// Exact-path router: the query plays no part in matching; a route that takes
// only POST refuses other methods here, before its handler; "/" answers every
// path no other route names. Each route keeps its body limit, which the
// server asks for before it reads a body.
#include <string>
#include <unordered_map>
#include <vector>

#include "wiring/http.h"
#include "wiring/wire.h"

enum class Method { Any, Post };

class Router {
 public:
  void add(const std::string& path, Method method, Handler h, uint64_t bodyLimit = kMaxHeldBody);
  void setFallback(Handler h) { fallback_ = std::move(h); }
  void dispatch(const HttpRequest& req, HttpResponse& res) const;
  bool has(const std::string& path) const { return routes_.count(path) != 0; }
  // The route's body limit; kMaxHeldBody for paths no route names.
  uint64_t bodyLimit(const std::string& path) const;
  const std::vector<std::string>& paths() const { return order_; }

 private:
  struct Route {
    Method method;
    Handler handler;
    uint64_t bodyLimit;
  };
  std::unordered_map<std::string, Route> routes_;
  std::vector<std::string> order_;
  Handler fallback_;
};
