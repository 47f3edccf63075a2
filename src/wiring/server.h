#pragma once
// The loopback HTTP server: one thread per connection, admission before any
// handler, every request handed to one handler (the router).
#include <functional>
#include <memory>
#include <string>

#include "wiring/http.h"

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Answers 403 with no body for a request the predicate refuses.
  void setAdmission(std::function<bool(const HttpRequest&)> admit);
  void setHandler(Handler handler);
  // The most body bytes a request to a path may carry; kMaxHeldBody for
  // every path when unset.
  void setBodyLimit(std::function<uint64_t(const std::string& path)> limit);
  // The folder uploaded files are written to as they arrive (the temporary
  // names the start-up sweep removes); the working folder when unset.
  void setSpoolDir(std::string dir);
  // Binds host:port; false when the port cannot be bound.
  bool bind(const std::string& host, int port);
  // Serves the bound listener until stop(); returns false on a serving error.
  bool serve();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Admission of one request for a server bound to port.
bool admitRequest(const HttpRequest& req, int port);
