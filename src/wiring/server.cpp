#include "wiring/server.h"

#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/strings.h"

namespace {

// Uploads (modpacks, packs) are bounded; a larger body gets 413.
constexpr uint64_t kMaxBody = uint64_t(1) << 30;

// One thread per connection: a long-lived event stream must never pin a
// slot of a fixed pool.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lk(mu_);
      active_++;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard lk(mu_);
      if (--active_ == 0) cv_.notify_all();
    }).detach();
  }
  void shutdown() override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return active_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int active_ = 0;
};

HttpRequest convert(const httplib::Request& r) {
  HttpRequest q;
  q.method = r.method;
  q.path = r.path;
  for (const auto& [k, v] : r.params) q.query.emplace(k, v);
  for (const auto& [k, v] : r.headers) q.headers.emplace(k, v);
  q.body = r.body;
  for (const auto& [field, f] : r.files) {
    if (f.filename.empty())
      q.form.emplace(field, f.content);
    else
      q.files.push_back(UploadedFile{field, f.filename, f.content_type, f.content});
  }
  return q;
}

class SinkWriter : public StreamWriter {
 public:
  explicit SinkWriter(httplib::DataSink& sink) : sink_(sink) {}
  bool write(std::string_view data) override {
    if (!ok_) return false;
    ok_ = sink_.is_writable() && sink_.write(data.data(), data.size());
    return ok_;
  }

 private:
  httplib::DataSink& sink_;
  bool ok_ = true;
};

void apply(const HttpResponse& src, httplib::Response& dst) {
  dst.status = src.status;
  for (const auto& [k, v] : src.headers) dst.set_header(k, v);
  if (src.stream) {
    auto fn = src.stream;
    dst.set_chunked_content_provider(src.contentType, [fn](size_t, httplib::DataSink& sink) {
      SinkWriter w(sink);
      fn(w);
      sink.done();
      return true;
    });
    return;
  }
  if (!src.contentType.empty())
    dst.set_content(src.body, src.contentType);
  else
    dst.body = src.body;
}

}  // namespace

struct HttpServer::Impl {
  httplib::Server svr;
  std::function<bool(const HttpRequest&)> admit;
  Handler handler;
  int port = 0;
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
  auto& svr = impl_->svr;
  svr.new_task_queue = [] { return new ThreadPerConnection(); };
  svr.set_payload_max_length(kMaxBody);
  // SO_REUSEADDR only: with SO_REUSEPORT a second copy could bind the same
  // port and never hand over to the first.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  });
  // Headers and body go out in separate writes; without this a kept-alive
  // connection waits for the peer's delayed acknowledgement.
  svr.set_tcp_nodelay(true);
  svr.set_default_headers({{"Cross-Origin-Resource-Policy", "same-origin"}});
  svr.set_pre_routing_handler([this](const httplib::Request& r, httplib::Response& res) {
    // Refuse an announced oversized body before reading any of it.
    if (auto len = std::strtoull(r.get_header_value("Content-Length").c_str(), nullptr, 10); len > kMaxBody) {
      res.status = 413;
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Compressing replies on loopback costs more than it saves (the page
    // waited ~100 ms for each compressed document).
    auto& mut = const_cast<httplib::Request&>(r);
    mut.headers.erase("Accept-Encoding");
    // A body-carrying method sent without any length (curl -X POST) means
    // an empty body, not a malformed request.
    if (!r.has_header("Content-Length") && !r.has_header("Transfer-Encoding")) mut.set_header("Content-Length", "0");
    if (!impl_->admit) return httplib::Server::HandlerResponse::Unhandled;
    HttpRequest q;
    q.method = r.method;
    q.path = r.path;
    for (const auto& [k, v] : r.headers) q.headers.emplace(k, v);
    if (impl_->admit(q)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    return httplib::Server::HandlerResponse::Handled;
  });
  auto dispatch = [this](const httplib::Request& r, httplib::Response& res) {
    HttpRequest q = convert(r);
    HttpResponse out;
    if (impl_->handler) impl_->handler(q, out);
    apply(out, res);
  };
  const char* any = R"([\s\S]*)";
  svr.Get(any, dispatch);
  svr.Post(any, dispatch);
  svr.Put(any, dispatch);
  svr.Patch(any, dispatch);
  svr.Delete(any, dispatch);
  svr.Options(any, dispatch);
}

HttpServer::~HttpServer() = default;

void HttpServer::setAdmission(std::function<bool(const HttpRequest&)> admit) { impl_->admit = std::move(admit); }
void HttpServer::setHandler(Handler handler) { impl_->handler = std::move(handler); }

bool HttpServer::bind(const std::string& host, int port) {
  impl_->port = port;
  return impl_->svr.bind_to_port(host, port);
}

bool HttpServer::serve() { return impl_->svr.listen_after_bind(); }
void HttpServer::stop() { impl_->svr.stop(); }

bool admitRequest(const HttpRequest& req, int port) {
  std::string p = std::to_string(port);
  std::string host = req.header("Host");
  if (host != "127.0.0.1:" + p && host != "localhost:" + p) return false;
  if (req.headers.count("Origin")) {
    std::string origin = req.header("Origin");
    if (origin != "http://127.0.0.1:" + p && origin != "http://localhost:" + p) return false;
  }
  // Fetch metadata: a browser tells us when a request comes from another
  // site, even for requests that carry no Origin (images, forms, scripts).
  if (req.headers.count("Sec-Fetch-Site")) {
    std::string site = req.header("Sec-Fetch-Site");
    if (site != "same-origin" && site != "none") {
      bool navigation = req.method == "GET" && req.header("Sec-Fetch-Mode") == "navigate" && !startsWith(req.path, "/api/");
      if (!navigation) return false;
    }
  }
  return true;
}
