#include "wiring/server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/identity.h"
#include "app/log.h"
#include "base/strings.h"
#include "platform/sockets.h"
#include "wiring/wire.h"

// Our own HTTP/1.1 loop: the packaged server library fixes its listen backlog
// at 5 in its compiled code, has no bound on the count of header lines, does
// not apply its body limit to chunked bodies nor per route, times out each
// read rather than a whole request head, and drops pipelined requests.

namespace {

using Clock = std::chrono::steady_clock;

// Connections at once (each holds a thread); past this a new one takes the
// slot of a slow head (below), or is answered 503 at once when none waits.
constexpr int kMaxConnections = 512;
// Slow heads must not hold the slots a fresh client needs. With every slot
// taken, a new connection takes the slot of the one that has waited longest
// for a request head (a fresh client sends its head at once, so it is never
// the longest waiting). Past kMaxWaitingForHead connections waiting, the
// longest waiting gives way too, once it has waited kHeadGraceMs (a burst of
// clients that connect first and send next is no flood), so that half the
// slots stay for requests being served.
constexpr int kMaxWaitingForHead = kMaxConnections / 2;
constexpr int kHeadGraceMs = 1000;
// The pause of the accept loop while the process is out of descriptors.
constexpr int kExhaustedPauseMs = 50;
// Event-stream subscribers at once, counted apart: they stay for hours.
constexpr int kMaxStreams = 32;
// Browser-like keep-alive.
constexpr int kKeepAliveRequests = 100;
constexpr int kIdleMs = 5000;
// A request head must arrive whole within this time of its first byte.
constexpr int kHeadMs = 10000;
// A body must keep moving; small bodies must also be complete within kSmallBodyMs.
constexpr int kBodyIdleMs = 30000;
constexpr int kSmallBodyMs = 30000;
constexpr int kSendMs = 30000;

int msUntil(Clock::time_point t) {
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return d < 0 ? 0 : static_cast<int>(d);
}

const char* reason(int status) {
  static const std::pair<int, const char*> kReasons[] = {{100, "Continue"},
                                                         {200, "OK"},
                                                         {400, "Bad Request"},
                                                         {403, "Forbidden"},
                                                         {404, "Not Found"},
                                                         {405, "Method Not Allowed"},
                                                         {408, "Request Timeout"},
                                                         {409, "Conflict"},
                                                         {413, "Content Too Large"},
                                                         {431, "Request Header Fields Too Large"},
                                                         {500, "Internal Server Error"},
                                                         {503, "Service Unavailable"}};
  for (const auto& [code, text] : kReasons)
    if (code == status) return text;
  return status < 400 ? "OK" : "Error";
}

// A connection's socket and the bytes read from it but not used yet (the
// start of a pipelined request stays here for the next round).
struct Conn {
  SocketHandle s = kNoSocket;
  std::string buf;

  // Appends what arrives within timeoutMs; false on close, error or time-out
  // (timedOut tells which).
  bool fill(int timeoutMs, bool* timedOut = nullptr) {
    char tmp[16384];
    long n = recvSome(s, tmp, sizeof tmp, timeoutMs);
    if (timedOut) *timedOut = n == kSockTimeout;
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }
  bool send(std::string_view data) { return sendAll(s, data, kSendMs); }
};

class ChunkWriter : public StreamWriter {
 public:
  explicit ChunkWriter(Conn& c) : c_(c) {}
  bool write(std::string_view data) override {
    if (!ok_ || data.empty()) return ok_;
    ok_ = c_.send(strf("%zx\r\n", data.size()) + std::string(data) + "\r\n");
    return ok_;
  }
  bool gone() override { return !ok_ || peerGone(c_.s); }
  bool ok() const { return ok_; }

 private:
  Conn& c_;
  bool ok_ = true;
};

// On every reply: other sites may not embed what the launcher answers.
constexpr const char* kResourcePolicy = "Cross-Origin-Resource-Policy: same-origin\r\n";

std::string statusLine(int status) { return strf("HTTP/1.1 %d %s\r\n", status, reason(status)); }

// A reply that ends the connection: framing errors, refusals, overload.
// A client can provoke the refusals in a loop, so they are logged once in a
// while (a failed upload's 500 is logged with its cause).
void sendBare(Conn& c, int status, std::string_view contentType = {}, std::string_view body = {}) {
  if (status != 500) logRepeated(strf("refused %d", status), "已拒绝请求：%d %s", status, reason(status));
  std::string out = statusLine(status);
  if (!contentType.empty()) out += "Content-Type: " + std::string(contentType) + "\r\n";
  out += strf("Content-Length: %zu\r\n%sConnection: close\r\n\r\n", body.size(), kResourcePolicy);
  out += body;
  c.send(out);
}

enum class BodyRead { Ok, Closed, TooLarge, Bad, Slow };

// Where a body goes as it arrives: kept whole in memory, or handed on piece
// by piece to a multipart form reader (uploads never held whole).
struct BodySink {
  std::string& body;
  MultipartReader* parts = nullptr;
  bool put(std::string_view data) {
    if (parts) return parts->feed(data);
    body.append(data);
    return true;
  }
};

// Reads a Content-Length body of n bytes (already known to be within limits).
BodyRead readSized(Conn& c, uint64_t n, BodySink& sink, Clock::time_point deadline) {
  sink.body.clear();
  size_t have = std::min<size_t>(c.buf.size(), n);
  if (!sink.parts) {
    // Straight into the body's own storage.
    std::string& body = sink.body;
    body.resize(n);
    std::copy(c.buf.begin(), c.buf.begin() + have, body.begin());
    c.buf.erase(0, have);
    while (have < n) {
      int wait = std::min(kBodyIdleMs, msUntil(deadline));
      long got = recvSome(c.s, body.data() + have, n - have, wait);
      if (got == kSockTimeout) return BodyRead::Slow;
      if (got <= 0) return BodyRead::Closed;
      have += static_cast<size_t>(got);
    }
    return BodyRead::Ok;
  }
  if (!sink.put(std::string_view(c.buf).substr(0, have))) return BodyRead::Bad;
  c.buf.erase(0, have);
  std::vector<char> piece(256 * 1024);
  for (uint64_t left = n - have; left > 0;) {
    int wait = std::min(kBodyIdleMs, msUntil(deadline));
    long got = recvSome(c.s, piece.data(), static_cast<size_t>(std::min<uint64_t>(left, piece.size())), wait);
    if (got == kSockTimeout) return BodyRead::Slow;
    if (got <= 0) return BodyRead::Closed;
    if (!sink.put(std::string_view(piece.data(), static_cast<size_t>(got)))) return BodyRead::Bad;
    left -= static_cast<uint64_t>(got);
  }
  return BodyRead::Ok;
}

// Reads a chunked body, refusing it once it passes limit.
BodyRead readChunked(Conn& c, uint64_t limit, BodySink& sink, Clock::time_point deadline) {
  sink.body.clear();
  auto line = [&](std::string& out) -> BodyRead {
    for (;;) {
      auto eol = c.buf.find("\r\n");
      if (eol != std::string::npos) {
        out = c.buf.substr(0, eol);
        c.buf.erase(0, eol + 2);
        return BodyRead::Ok;
      }
      if (c.buf.size() > 4096) return BodyRead::Bad;
      bool slow = false;
      if (!c.fill(std::min(kBodyIdleMs, msUntil(deadline)), &slow)) return slow ? BodyRead::Slow : BodyRead::Closed;
    }
  };
  std::string l;
  uint64_t total = 0;
  for (;;) {
    if (auto r = line(l); r != BodyRead::Ok) return r;
    auto semi = l.find(';');
    std::string hex(trim(l.substr(0, semi)));
    if (hex.empty() || hex.size() > 15 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return BodyRead::Bad;
    uint64_t size = std::stoull(hex, nullptr, 16);
    if (size == 0) break;
    if ((total += size) > limit) return BodyRead::TooLarge;
    // A chunk is passed on in the pieces it arrives in.
    for (uint64_t left = size; left > 0;) {
      if (c.buf.empty()) {
        bool slow = false;
        if (!c.fill(std::min(kBodyIdleMs, msUntil(deadline)), &slow)) return slow ? BodyRead::Slow : BodyRead::Closed;
      }
      size_t take = static_cast<size_t>(std::min<uint64_t>(left, c.buf.size()));
      if (!sink.put(std::string_view(c.buf).substr(0, take))) return BodyRead::Bad;
      c.buf.erase(0, take);
      left -= take;
    }
    while (c.buf.size() < 2) {
      bool slow = false;
      if (!c.fill(std::min(kBodyIdleMs, msUntil(deadline)), &slow)) return slow ? BodyRead::Slow : BodyRead::Closed;
    }
    if (c.buf.compare(0, 2, "\r\n") != 0) return BodyRead::Bad;
    c.buf.erase(0, 2);
  }
  // Trailer fields are read and dropped, within the head's bound.
  size_t trailer = 0;
  for (;;) {
    if (auto r = line(l); r != BodyRead::Ok) return r;
    if (l.empty()) return BodyRead::Ok;
    if ((trailer += l.size()) > kMaxHeadBytes) return BodyRead::Bad;
  }
}

bool isKnownMethod(const std::string& m) {
  for (const char* k : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"})
    if (m == k) return true;
  return false;
}

}  // namespace

struct HttpServer::Impl {
  std::function<bool(const HttpRequest&)> admit;
  Handler handler;
  std::function<uint64_t(const std::string&)> bodyLimit;
  std::string spoolDir;  // where uploaded files are written as they arrive
  SocketHandle listener = kNoSocket;
  std::atomic<bool> stopping{false};

  // What the accept loop knows of a live connection.
  struct Slot {
    // Waiting for the head of a request, from when its thread first asks
    // for it: a connection whose thread has not run yet is not slow.
    bool waiting = false;
    bool served = false;      // a request of it has been answered
    bool closing = false;     // closed to make room; its thread is ending
    Clock::time_point since;  // when it began to wait
  };
  std::mutex mu;
  std::condition_variable idle;
  std::map<SocketHandle, Slot> open;  // every live connection, woken on stop
  int waiting = 0;                    // slots waiting for a head
  int closing = 0;                    // slots closed to make room, not gone yet
  int streams = 0;

  void serveConnection(Conn& c);
  // One request: false when the connection must end after it.
  bool serveOne(Conn& c, int round);
  // The connection s starts waiting for the head of its request number
  // round, or stops waiting.
  void setWaiting(SocketHandle s, bool waitingNow, int round = 0);
  // Under mu: closes the connection that has waited longest for a head, at
  // least minWaitMs, one that was never served before one that was; false
  // when there is none.
  bool closeLongestWaiting(int minWaitMs);
};

void HttpServer::Impl::setWaiting(SocketHandle s, bool waitingNow, int round) {
  std::lock_guard lk(mu);
  auto it = open.find(s);
  if (it == open.end() || it->second.closing || it->second.waiting == waitingNow) return;
  Slot& slot = it->second;
  slot.waiting = waitingNow;
  if (waitingNow) {
    slot.served = round > 0;
    slot.since = Clock::now();
    waiting++;
  } else {
    waiting--;
  }
}

bool HttpServer::Impl::closeLongestWaiting(int minWaitMs) {
  auto latest = Clock::now() - std::chrono::milliseconds(minWaitMs);
  auto pick = open.end();
  for (auto it = open.begin(); it != open.end(); ++it) {
    const Slot& slot = it->second;
    if (!slot.waiting || slot.since > latest) continue;
    if (pick == open.end() || std::pair(slot.served, slot.since) < std::pair(pick->second.served, pick->second.since))
      pick = it;
  }
  if (pick == open.end()) return false;
  pick->second.waiting = false;
  pick->second.closing = true;
  waiting--;
  closing++;
  shutdownSocket(pick->first);  // its thread wakes, ends and closes it
  return true;
}

bool HttpServer::Impl::serveOne(Conn& c, int round) {
  // The head: wait for its first byte as long as a kept-alive connection may
  // idle, then give the whole head a fixed time.
  setWaiting(c.s, true, round);
  while (c.buf.starts_with("\r\n")) c.buf.erase(0, 2);
  Clock::time_point headDeadline{};
  size_t end, searched = 0;
  for (;;) {
    // Only the new bytes are searched: a head sent a byte at a time must not
    // cost the square of its length.
    end = c.buf.find("\r\n\r\n", searched > 3 ? searched - 3 : 0);
    if (end != std::string::npos) break;
    searched = c.buf.size();
    if (c.buf.size() > kMaxHeadBytes) {
      sendBare(c, 431);
      return false;
    }
    if (!c.buf.empty() && headDeadline == Clock::time_point{})
      headDeadline = Clock::now() + std::chrono::milliseconds(kHeadMs);
    int wait = c.buf.empty() ? kIdleMs : msUntil(headDeadline);
    bool slow = false;
    if (wait <= 0 || !c.fill(wait, &slow)) {
      if (!c.buf.empty() && (slow || wait <= 0)) sendBare(c, 408);
      return false;
    }
    if (c.buf.starts_with("\r\n")) {
      while (c.buf.starts_with("\r\n")) c.buf.erase(0, 2);
      searched = 0;
    }
  }
  setWaiting(c.s, false);
  RequestHead head;
  int bad = parseHead(std::string_view(c.buf).substr(0, end), head);
  c.buf.erase(0, end + 4);
  HttpRequest q;
  if (!bad) bad = requestFromHead(head, q);
  if (!bad && !isKnownMethod(head.method)) bad = 400;
  if (bad) {
    sendBare(c, bad);
    return false;
  }
  bool headOnly = q.method == "HEAD";
  if (headOnly) q.method = "GET";

  // Framing before anything is read.
  auto te = q.headers.find("Transfer-Encoding");
  auto cl = q.headers.find("Content-Length");
  bool chunked = te != q.headers.end();
  if (chunked && (cl != q.headers.end() || toLowerAscii(trim(te->second)) != "chunked")) {
    sendBare(c, 400);
    return false;
  }
  uint64_t length = 0;
  if (cl != q.headers.end()) {
    const std::string& v = cl->second;
    if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string::npos) {
      sendBare(c, 400);
      return false;
    }
    length = std::stoull(v);
  }
  if (admit && !admit(q)) {
    sendBare(c, 403);
    return false;
  }
  // Only a form's files go to disk as they arrive; any other body is held
  // whole, so it gets the small routes' bound whatever the route.
  std::string type = q.header("Content-Type");
  bool isForm = startsWith(toLowerAscii(type), "multipart/form-data");
  uint64_t routeLimit = bodyLimit ? bodyLimit(q.path) : kMaxHeldBody;
  uint64_t limit = isForm ? routeLimit : std::min(routeLimit, kMaxHeldBody);
  const std::string tooLarge = R"({"ok":false,"msg":"请求内容过大"})";
  if (length > limit) {
    sendBare(c, 413, "application/json; charset=utf-8", tooLarge);
    return false;
  }
  if ((chunked || length > 0) && toLowerAscii(q.header("Expect")) == "100-continue" &&
      !c.send(statusLine(100) + "\r\n"))
    return false;
  auto bodyDeadline = Clock::now() + std::chrono::milliseconds(limit <= kMaxHeldBody ? kSmallBodyMs : 24 * 3600 * 1000);
  std::optional<MultipartReader> form;
  if (isForm) form.emplace(type, spoolDir);
  BodySink sink{q.body, form ? &*form : nullptr};
  BodyRead r = chunked ? readChunked(c, limit, sink, bodyDeadline) : readSized(c, length, sink, bodyDeadline);
  if (r == BodyRead::Ok && form && !form->finish()) r = BodyRead::Bad;
  if (r == BodyRead::Bad && form && !form->writeError().empty()) {
    logRepeated("upload-write", "保存上传内容失败：%s", form->writeError().c_str());
    sendBare(c, 500, "application/json; charset=utf-8",
             Json{{"ok", false}, {"msg", "保存上传内容失败：" + form->writeError()}}.dump());
    return false;
  }
  switch (r) {
    case BodyRead::Ok: break;
    case BodyRead::TooLarge: sendBare(c, 413, "application/json; charset=utf-8", tooLarge); return false;
    case BodyRead::Bad: sendBare(c, 400); return false;
    case BodyRead::Slow: sendBare(c, 408); return false;
    case BodyRead::Closed: return false;
  }
  if (form) {
    q.files = std::move(form->files);
    q.form = std::move(form->form);
  }

  HttpResponse out;
  if (handler) handler(q, out);

  bool keep =
      !head.http10 && round + 1 < kKeepAliveRequests && !stopping && toLowerAscii(q.header("Connection")) != "close";
  std::string h = statusLine(out.status);
  if (!out.contentType.empty()) h += "Content-Type: " + out.contentType + "\r\n";
  for (const auto& [k, v] : out.headers)
    if (toLowerAscii(k) != "connection" && toLowerAscii(k) != "content-length") h += k + ": " + v + "\r\n";
  h += kResourcePolicy;

  if (out.stream) {
    {
      std::lock_guard lk(mu);
      if (streams >= kMaxStreams) {
        keep = false;
      } else {
        streams++;
        keep = true;
      }
    }
    if (!keep) {
      sendBare(c, 503);
      return false;
    }
    h += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    if (c.send(h) && !headOnly) {
      ChunkWriter w(c);
      out.stream(w);
      if (w.ok()) c.send("0\r\n\r\n");
    }
    std::lock_guard lk(mu);
    streams--;
    return false;
  }
  h += strf("Content-Length: %zu\r\n", out.body.size());
  h += keep ? "Keep-Alive: timeout=5, max=100\r\n" : "Connection: close\r\n";
  h += "\r\n";
  // Small replies go out in one write; a large body is not copied.
  bool sent =
      out.body.size() <= 64 * 1024 || headOnly ? c.send(headOnly ? h : h + out.body) : c.send(h) && c.send(out.body);
  return sent && keep;
}

void HttpServer::Impl::serveConnection(Conn& c) {
  for (int round = 0; round < kKeepAliveRequests && !stopping; round++)
    if (!serveOne(c, round)) break;
}

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::setAdmission(std::function<bool(const HttpRequest&)> admit) { impl_->admit = std::move(admit); }
void HttpServer::setHandler(Handler handler) { impl_->handler = std::move(handler); }
void HttpServer::setBodyLimit(std::function<uint64_t(const std::string&)> limit) {
  impl_->bodyLimit = std::move(limit);
}
void HttpServer::setSpoolDir(std::string dir) { impl_->spoolDir = std::move(dir); }

bool HttpServer::bind(const std::string& host, int port) {
  if (impl_->listener != kNoSocket) closeSocket(impl_->listener);
  impl_->listener = listenTcp(host, port);
  return impl_->listener != kNoSocket;
}

bool HttpServer::serve() {
  Impl& im = *impl_;
  if (im.listener == kNoSocket) return false;
  while (!im.stopping) {
    bool exhausted = false;
    SocketHandle s = acceptTcp(im.listener, &exhausted);
    if (s == kNoSocket && !exhausted) break;
    if (s == kNoSocket) {
      // Out of descriptors: a connection that has waited long for its head
      // gives its own back, and the loop pauses, since the listener stays
      // ready.
      {
        std::lock_guard lk(im.mu);
        im.closeLongestWaiting(kHeadGraceMs);
      }
      logRepeated("descriptors", "文件描述符已用尽，暂缓接受新连接");
      std::this_thread::sleep_for(std::chrono::milliseconds(kExhaustedPauseMs));
      continue;
    }
    bool full = false;
    {
      std::lock_guard lk(im.mu);
      auto live = [&] { return static_cast<int>(im.open.size()) - im.closing; };
      bool made = false;
      if (live() >= kMaxConnections)
        made = im.closeLongestWaiting(0);
      else if (im.waiting >= kMaxWaitingForHead)
        made = im.closeLongestWaiting(kHeadGraceMs);
      if (made) logRepeated("slow heads", "连接过多，已关闭等待请求头最久的连接");
      full = live() >= kMaxConnections;
      if (!full) im.open.emplace(s, Impl::Slot{});
    }
    if (full) {
      // A short answer now rather than a thread. What the client sent so
      // far is read first, so that closing does not reset the connection
      // before the answer is read.
      Conn c{s, {}};
      c.fill(0);
      sendBare(c, 503);
      shutdownSocket(s);
      closeSocket(s);
      continue;
    }
    std::thread([&im, s] {
      Conn c{s, {}};
      im.serveConnection(c);
      {
        std::lock_guard lk(im.mu);
        auto it = im.open.find(s);
        if (it->second.waiting) im.waiting--;
        if (it->second.closing) im.closing--;
        im.open.erase(it);
        if (im.open.empty()) im.idle.notify_all();
      }
      // Closed after leaving the set: its number cannot be reused while
      // still listed.
      lingerClose(s, 500);
    }).detach();
  }
  bool stopped = im.stopping;
  closeSocket(im.listener);
  im.listener = kNoSocket;
  // Wait for the connections still being served (stop() has woken them).
  std::unique_lock lk(im.mu);
  im.idle.wait(lk, [&] { return im.open.empty(); });
  return stopped;
}

void HttpServer::stop() {
  Impl& im = *impl_;
  if (im.stopping.exchange(true)) return;
  if (im.listener != kNoSocket) shutdownSocket(im.listener);
  std::lock_guard lk(im.mu);
  for (const auto& [s, slot] : im.open) shutdownSocket(s);
}

bool admitRequest(const HttpRequest& req, int port) {
  // The launcher's own downloads and fetches never act on its API: an
  // address from outside content that leads back here is not the page.
  if (startsWith(req.header("User-Agent"), kUserAgentPrefix)) return false;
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
      bool navigation =
          req.method == "GET" && req.header("Sec-Fetch-Mode") == "navigate" && !startsWith(req.path, "/api/");
      if (!navigation) return false;
    }
  }
  return true;
}
