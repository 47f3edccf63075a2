#pragma once
// Exact-path router: the method and the query play no part in matching;
// "/" answers every path no other route names.
#include <string>
#include <unordered_map>
#include <vector>

#include "wiring/http.h"

class Router {
 public:
  void add(const std::string& path, Handler h);
  void setFallback(Handler h) { fallback_ = std::move(h); }
  void dispatch(const HttpRequest& req, HttpResponse& res) const;
  bool has(const std::string& path) const { return routes_.count(path) != 0; }
  const std::vector<std::string>& paths() const { return order_; }

 private:
  std::unordered_map<std::string, Handler> routes_;
  std::vector<std::string> order_;
  Handler fallback_;
};
