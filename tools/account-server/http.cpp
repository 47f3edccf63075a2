#include "http.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <optional>

#include "base/strings.h"
#include "log.h"

namespace accountsrv {

namespace {

using Clock = std::chrono::steady_clock;

void send(httplib::Response& res, const Reply& r) {
  res.status = r.status;
  // Replies carry tokens and account data: no cache may keep them.
  res.set_header("Cache-Control", "no-store");
  if (r.retryAfter > 0) res.set_header("Retry-After", std::to_string(r.retryAfter));
  res.set_content(r.body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json; charset=utf-8");
}

// The body as a JSON object, or the refusal to send instead.
bool objectBody(const httplib::Request& req, Json& out, Reply& refusal) {
  auto parsed = parseJson(req.body);
  if (!parsed || !parsed->is_object()) {
    refusal = refuse(400, "请求体必须是 JSON 对象");
    return false;
  }
  out = std::move(parsed.value());
  return true;
}

using Handler = std::function<Reply(const httplib::Request&)>;

struct Route {
  const char* method;
  const char* path;
  Handler handler;
};

// When the request on this thread started (set before routing; a request
// refused before that has none).
thread_local std::optional<Clock::time_point> requestStart;

// The library's thread pool, counting the connections it holds (queued or
// served) for the metrics.
class CountingPool : public httplib::TaskQueue {
 public:
  CountingPool(size_t threads, Metrics& metrics) : pool_(threads), metrics_(metrics) {}
  void enqueue(std::function<void()> fn) override {
    metrics_.connectionOpened();
    pool_.enqueue([this, fn = std::move(fn)] {
      fn();
      metrics_.connectionClosed();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  Metrics& metrics_;
};

}  // namespace

const std::vector<std::string>& servedPaths() {
  static const std::vector<std::string> paths = {"/api/launcher/login",
                                                 "/api/launcher/register",
                                                 "/api/launcher/me",
                                                 "/api/launcher/logout",
                                                 "/api/launcher/notice",
                                                 "/api/launcher/heartbeat",
                                                 "/api/launcher/status",
                                                 "/healthz",
                                                 "/metrics"};
  return paths;
}

HttpFrontend::HttpFrontend(AccountService& service, Metrics& metrics, int threads,
                           std::vector<AddressBlock> metricsAllow, std::vector<AddressBlock> trustedProxies)
    : service_(service),
      metrics_(metrics),
      metricsAllow_(std::move(metricsAllow)),
      trustedProxies_(std::move(trustedProxies)),
      srv_(std::make_unique<httplib::Server>()) {
  size_t n = static_cast<size_t>(threads > 0 ? threads : 1);
  srv_->new_task_queue = [n, &metrics] { return new CountingPool(n, metrics); };
  srv_->set_payload_max_length(kMaxBodyBytes);
  // Replies go out in more than one write; with Nagle on, each keep-alive
  // request waits out the client's delayed ACK (about 40 ms).
  srv_->set_tcp_nodelay(true);
  // The library's own options add SO_REUSEPORT, which lets a second server
  // share the port unnoticed; plain SO_REUSEADDR still allows a quick restart.
  srv_->set_socket_options([this](int fd) {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listenFd_ = fd;
  });
  srv_->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    requestStart = Clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // One line per request: what was asked and how it ended, never a header
  // or a body (they carry passwords and tokens), nor the query string.
  srv_->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    double seconds = requestStart ? std::chrono::duration<double>(Clock::now() - *requestStart).count() : 0;
    requestStart.reset();
    metrics_.request(req.path, res.status, seconds);
    Json line{{"method", clipUtf8(req.method, 16)},
              {"path", clipUtf8(req.path, 128)},
              {"status", res.status},
              {"ms", static_cast<double>(static_cast<int64_t>(seconds * 1e5)) / 100},
              {"remote", req.remote_addr}};
    // Behind a trusted proxy, the client it forwarded for.
    if (std::string client = clientOf(req); client != req.remote_addr) line["client"] = clipUtf8(client, 64);
    logEvent("request", std::move(line));
  });
  addRoutes();
  // Whatever the library answers by itself (no route, oversize body, bad
  // request line) still goes out as a JSON object with a message.
  srv_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    const char* msg = res.status == 404   ? "接口不存在"
                      : res.status == 413 ? "请求体过大"
                      : res.status == 400 ? "请求格式错误"
                                          : "请求失败";
    send(res, refuse(res.status, msg));
  });
  srv_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    logEvent("request failed", Json{{"error", what}});
    send(res, refuse(500, "服务器内部错误，请稍后再试"));
  });
}

HttpFrontend::~HttpFrontend() = default;

void HttpFrontend::addRoutes() {
  AccountService* s = &service_;
  auto auth = [](const httplib::Request& req) { return req.get_header_value("Authorization"); };
  auto client = [this](const httplib::Request& req) { return clientOf(req); };
  auto withBody = [](std::function<Reply(const httplib::Request&, const Json&)> fn) -> Handler {
    return [fn](const httplib::Request& req) {
      Json body;
      Reply refusal;
      return objectBody(req, body, refusal) ? fn(req, body) : refusal;
    };
  };
  std::vector<Route> routes = {
      {"POST", "/api/launcher/login",
       withBody([s, client](const httplib::Request& req, const Json& b) { return s->login(b, client(req)); })},
      {"POST", "/api/launcher/register",
       withBody([s, client](const httplib::Request& req, const Json& b) { return s->registerUser(b, client(req)); })},
      {"GET", "/api/launcher/me", [s, auth](const httplib::Request& req) { return s->me(auth(req)); }},
      {"POST", "/api/launcher/logout", [s, auth](const httplib::Request& req) { return s->logout(auth(req)); }},
      {"GET", "/api/launcher/notice", [s](const httplib::Request&) { return s->notice(); }},
      {"POST", "/api/launcher/heartbeat",
       withBody([s, auth](const httplib::Request& req, const Json& b) { return s->heartbeat(auth(req), b); })},
      {"GET", "/api/launcher/status", [s](const httplib::Request&) { return s->status(); }},
      {"GET", "/healthz", [s](const httplib::Request&) { return s->health(); }},
  };
  for (auto& route : routes) {
    // Each path answers every method: the right one runs the operation, the
    // others get 405 naming the one allowed.
    std::string method = route.method;
    auto dispatch = [method, h = route.handler](const httplib::Request& req, httplib::Response& res) {
      if (req.method == method || (method == "GET" && req.method == "HEAD")) {
        send(res, h(req));
        return;
      }
      res.set_header("Allow", method);
      send(res, refuse(405, "请求方法不允许，请使用 " + method));
    };
    srv_->Get(route.path, dispatch);
    srv_->Post(route.path, dispatch);
    srv_->Put(route.path, dispatch);
    srv_->Patch(route.path, dispatch);
    srv_->Delete(route.path, dispatch);
    srv_->Options(route.path, dispatch);
  }
  srv_->Get("/metrics", [this](const httplib::Request& req, httplib::Response& res) {
    if (!anyBlockContains(metricsAllow_, req.remote_addr)) {
      send(res, refuse(403, "不允许从此地址读取指标"));
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(metrics_.render(service_.storeConnections()), "text/plain; version=0.0.4; charset=utf-8");
  });
}

std::string HttpFrontend::clientOf(const httplib::Request& req) const {
  if (trustedProxies_.empty()) return req.remote_addr;
  std::string forwarded;
  for (size_t i = 0, n = req.get_header_value_count("X-Forwarded-For"); i < n; i++)
    forwarded += (i ? "," : "") + req.get_header_value("X-Forwarded-For", i);
  return clientAddress(req.remote_addr, forwarded, trustedProxies_);
}

Result<int> HttpFrontend::bind(const std::string& host, int port) {
  int bound = port == 0 ? srv_->bind_to_any_port(host) : (srv_->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return err("cannot listen on " + host + ":" + std::to_string(port));
  // The library listens with a backlog of 5: a burst of launchers connecting
  // at once would see dropped SYNs and a one-second retry. Listening again
  // on the bound socket raises the backlog.
  if (listenFd_ >= 0) ::listen(listenFd_, SOMAXCONN);
  return bound;
}

bool HttpFrontend::run() {
  bool ok = srv_->listen_after_bind();
  return ok || stopping_;
}

void HttpFrontend::stop() {
  // The library's own stop() would also drop the connections it has
  // accepted but not yet read from. Shutting the listening socket down ends
  // its accept loop instead, and the pool then serves what it holds before
  // its threads end.
  stopping_ = true;
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
}

}  // namespace accountsrv
