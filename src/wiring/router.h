#pragma once
// Exact-path router: the query plays no part in matching; a route that takes
// only POST refuses other methods here, before its handler; "/" answers every
// path no other route names.
#include <string>
#include <unordered_map>
#include <vector>

#include "wiring/http.h"

enum class Method { Any, Post };

class Router {
 public:
  void add(const std::string& path, Method method, Handler h);
  void setFallback(Handler h) { fallback_ = std::move(h); }
  void dispatch(const HttpRequest& req, HttpResponse& res) const;
  bool has(const std::string& path) const { return routes_.count(path) != 0; }
  const std::vector<std::string>& paths() const { return order_; }

 private:
  struct Route {
    Method method;
    Handler handler;
  };
  std::unordered_map<std::string, Route> routes_;
  std::vector<std::string> order_;
  Handler fallback_;
};
