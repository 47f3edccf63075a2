// The server core: accept loop, one thread per connection, request parsing,
// routing, Range/HEAD, fault injection and the request log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/strings.h"
#include "fakeworld/fakeworld.h"

namespace fakeworld {

namespace {

// A registered fault with its progress. planFor changes both statusIndex and f.times as requests
// arrive, so access needs Impl::mu.
struct FaultState {
  std::string pattern;
  Fault f;
  // Index of the next entry of f.statuses to hand out; once it reaches the end, the fault injects
  // no more statuses.
  size_t statusIndex = 0;
};

bool patternMatches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*') return startsWith(path, pattern.substr(0, pattern.size() - 1));
  return pattern == path;
}

const char* reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// What the faults decided for one request.
struct Plan {
  // Zero lets the request go to route; a positive value is answered directly with that status.
  int status = 0;
  int delayMs = 0;
  // Number of body bytes to send before the connection is closed. Negative means no cut, while 0
  // sends the head and none of the body.
  long long dropAfter = -1;
  bool stall = false, wrongBytes = false, ignoreRange = false;
};

}  // namespace

// State shared by the public methods, the accept thread and the detached connection threads. The
// tables and the log are under mu, the connection bookkeeping is under connMu, and no function
// here holds both locks at once.
struct World::Impl {
  World* self = nullptr;
  int listenFd = -1;
  std::thread acceptThread;
  // Atomic because the serving loops poll it without taking a lock.
  std::atomic<bool> stopping{false};

  mutable std::mutex mu;  // tables, faults, log
  std::map<std::string, Handler> exact;
  std::map<std::string, Handler> prefixes;
  // Path to bytes and content type. The bytes are shared, so a response under way keeps them alive
  // when the path is removed or replaced.
  std::map<std::string, std::pair<std::shared_ptr<const std::string>, std::string>> files;
  std::vector<std::pair<std::string, std::string>> folders;
  std::vector<FaultState> faults;
  std::vector<LoggedRequest> log;

  std::mutex connMu;
  std::condition_variable connCv;
  // Open client sockets, kept so that stop() can wake threads blocked on them.
  std::set<int> connFds;
  // Connections whose thread has not finished yet; stop() waits for this to reach zero.
  int active = 0;
  long nextConn = 0;

  void acceptLoop();
  void serveConnection(int fd, long id);
  Plan planFor(const std::string& path);
  void route(const Request& req, Response& res);
  // Sleeps in steps of at most 10 ms so that stop() is not held up by a long delay: 25 ms becomes
  // 10, 10 and 5. Returns false when the world is stopping.
  bool sleepUnlessStopping(int ms) {
    for (int waited = 0; waited < ms && !stopping; waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, ms - waited)));
    return !stopping;
  }
};

// ---- Request / Response helpers ----

std::string urlDecode(const std::string& s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    // Both hex digits must be present, which also keeps stoi from throwing. "a%20b" becomes "a b",
    // while a cut or invalid escape such as "%4" or "%zz" is copied as it stands.
    if (c == '%' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1]) &&
        std::isxdigit((unsigned char)s[i + 2])) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {
// Splits into pairs before decoding, so an encoded "%26" inside a value does not end it. The first
// pair with the name wins, and a missing name and an empty value both give an empty string.
std::string formField(const std::string& encoded, const std::string& name) {
  for (const auto& kv : split(encoded, '&')) {
    auto eq = kv.find('=');
    // Without an equals sign eq is npos, and substr then takes the whole pair as the key.
    std::string k = urlDecode(kv.substr(0, eq), true);
    if (k == name) return eq == std::string::npos ? "" : urlDecode(kv.substr(eq + 1), true);
  }
  return "";
}
}  // namespace

std::string Request::header(const std::string& name) const {
  // serveConnection stores header names in lower case, so the lookup has to fold the name the same
  // way.
  auto it = headers.find(toLowerAscii(name));
  return it == headers.end() ? "" : it->second;
}
std::string Request::param(const std::string& name) const { return formField(query, name); }
std::string Request::formValue(const std::string& name) const { return formField(body, name); }
// A body that is not JSON gives a discarded value instead of an exception.
Json Request::json() const { return Json::parse(body, nullptr, false); }

void Response::setJson(const Json& j, int code) {
  status = code;
  contentType = "application/json";
  body = j.dump();
  // Drops any shared bytes set earlier, so that they do not compete with the new body.
  shared.reset();
}

void Response::setText(std::string text, int code, std::string type) {
  status = code;
  contentType = std::move(type);
  body = std::move(text);
  shared.reset();
}

std::string contentTypeFor(const std::string& path) {
  if (endsWith(path, ".json")) return "application/json";
  if (endsWith(path, ".jar") || endsWith(path, ".zip")) return "application/java-archive";
  if (endsWith(path, ".xml")) return "application/xml";
  if (endsWith(path, ".txt")) return "text/plain; charset=utf-8";
  if (endsWith(path, ".png")) return "image/png";
  return "application/octet-stream";
}

// ---- World ----

World::World() : impl_(std::make_unique<Impl>()) { impl_->self = this; }
World::~World() { stop(); }

bool World::start(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Binds to loopback only, so other machines cannot connect.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 256) != 0) {
    ::close(fd);
    return false;
  }
  // Port 0 makes the system pick a free port, so the real number is read back from the socket for
  // baseURL.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  impl_->listenFd = fd;
  // Must be cleared before the thread starts, or a restarted world's accept loop would leave at
  // once.
  impl_->stopping = false;
  impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
  return true;
}

void World::stop() {
  Impl& m = *impl_;
  // Makes a second call, or a stop without a start, do nothing; the destructor relies on this.
  if (m.listenFd < 0) return;
  // Set before the shutdown below, so that the accept call it wakes sees the flag and leaves
  // instead of retrying.
  m.stopping = true;
  ::shutdown(m.listenFd, SHUT_RDWR);
  // Joined before the socket is closed, so the loop cannot call accept on a descriptor number that
  // has been reused. After the join no new connection can be added.
  if (m.acceptThread.joinable()) m.acceptThread.join();
  ::close(m.listenFd);
  m.listenFd = -1;
  std::unique_lock lk(m.connMu);
  // Only shuts the sockets down, which ends a blocked recv or send. Closing them stays with the
  // connection threads.
  for (int fd : m.connFds) ::shutdown(fd, SHUT_RDWR);
  // The threads are detached and use this Impl, so returning earlier would let it be destroyed
  // under them. The wait releases connMu, which they need in order to finish.
  m.connCv.wait(lk, [&] { return m.active == 0; });
}

std::string World::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void World::handle(const std::string& path, Handler h) {
  std::lock_guard lk(impl_->mu);
  impl_->exact[path] = std::move(h);
}

void World::handlePrefix(const std::string& prefix, Handler h) {
  std::lock_guard lk(impl_->mu);
  impl_->prefixes[prefix] = std::move(h);
}

void World::addFile(const std::string& path, std::string bytes, const std::string& contentType) {
  addShared(path, std::make_shared<const std::string>(std::move(bytes)), contentType);
}

void World::addShared(const std::string& path, std::shared_ptr<const std::string> bytes,
                      const std::string& contentType) {
  std::lock_guard lk(impl_->mu);
  // Replaces whatever was at the path; an empty content type is chosen from the file suffix.
  impl_->files[path] = {std::move(bytes), contentType.empty() ? contentTypeFor(path) : contentType};
}

void World::removeFile(const std::string& path) {
  std::lock_guard lk(impl_->mu);
  impl_->files.erase(path);
}

void World::serveFolder(const std::string& urlPrefix, const std::string& dir) {
  std::lock_guard lk(impl_->mu);
  impl_->folders.emplace_back(urlPrefix, dir);
}

void World::addFault(const std::string& pattern, Fault f) {
  std::lock_guard lk(impl_->mu);
  // Order matters: planFor applies the first matching fault, so a narrow pattern must be added
  // before a broad one that covers it.
  impl_->faults.push_back({pattern, std::move(f), 0});
}

void World::clearFaults() {
  std::lock_guard lk(impl_->mu);
  impl_->faults.clear();
}

std::vector<LoggedRequest> World::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->log;
}

size_t World::countRequests(const std::string& path) const {
  std::lock_guard lk(impl_->mu);
  return static_cast<size_t>(
      std::count_if(impl_->log.begin(), impl_->log.end(), [&](const LoggedRequest& r) { return r.path == path; }));
}

void World::clearLog() {
  std::lock_guard lk(impl_->mu);
  impl_->log.clear();
}

// ---- serving ----

void World::Impl::acceptLoop() {
  while (!stopping) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping) break;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Errors such as running out of descriptors can persist, and the pause keeps the loop from
      // spinning on them.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    self->accepted_++;
    long id;
    {
      std::lock_guard lk(connMu);
      if (stopping) {
        ::close(fd);
        break;
      }
      // Registered before the thread exists, so stop() cannot see a count of zero while a
      // connection is about to start.
      connFds.insert(fd);
      active++;
      id = ++nextConn;
    }
    std::thread([this, fd, id] {
      serveConnection(fd, id);
      std::lock_guard lk(connMu);
      // Removal and close happen under one lock, so stop() cannot shut down a number that the
      // system has already given to another file.
      connFds.erase(fd);
      ::close(fd);
      // Notified while connMu is held: stop() cannot return, and Impl cannot be destroyed, until
      // this thread lets go of the lock.
      if (--active == 0) connCv.notify_all();
    }).detach();
  }
}

// Picks the first matching fault and uses up one step of it. Statuses advance separately from
// times: with statuses {503, 500} and times 1, the first request gets 503 plus the other effects,
// the second gets 500 alone and the third is served normally. A negative times does not run out. A
// used-up fault still matches, so later ones stay hidden behind it.
Plan World::Impl::planFor(const std::string& path) {
  Plan p;
  std::lock_guard lk(mu);
  for (auto& fs : faults) {
    if (!patternMatches(fs.pattern, path)) continue;
    if (fs.statusIndex < fs.f.statuses.size()) p.status = fs.f.statuses[fs.statusIndex++];
    if (fs.f.times != 0) {
      p.delayMs = fs.f.delayMs;
      p.dropAfter = fs.f.dropAfter;
      p.stall = fs.f.stall;
      p.wrongBytes = fs.f.wrongBytes;
      p.ignoreRange = fs.f.ignoreRange;
      if (fs.f.times > 0) fs.f.times--;
    }
    break;
  }
  return p;
}

// Looks for an exact handler, then a file, then the longest matching prefix handler, then the
// folders in the order they were added, and answers 404 if none fits.
void World::Impl::route(const Request& req, Response& res) {
  // The match is copied out under mu and used after the lock is released. A handler may therefore
  // call World methods that lock mu, which would deadlock otherwise.
  Handler h;
  std::shared_ptr<const std::string> file;
  std::string type;
  std::string folderFile;
  {
    std::lock_guard lk(mu);
    if (auto it = exact.find(req.path); it != exact.end()) {
      h = it->second;
    } else if (auto f = files.find(req.path); f != files.end()) {
      file = f->second.first;
      type = f->second.second;
    } else {
      // The longest prefix wins: "/v1/mc/" beats "/v1/" for "/v1/mc/list". Comparing with >= lets
      // an empty prefix match as a catch-all.
      size_t best = 0;
      for (const auto& [prefix, ph] : prefixes)
        if (startsWith(req.path, prefix) && prefix.size() >= best) {
          best = prefix.size();
          h = ph;
        }
      // The slash added to the prefix keeps "/maven" from matching "/mavenx/a". A path that
      // joinInside rejects, or that is no regular file, moves on to the next folder.
      if (!h)
        for (const auto& [prefix, dir] : folders)
          if (startsWith(req.path, prefix + "/"))
            if (auto p = joinInside(dir, req.path.substr(prefix.size() + 1)); p.ok() && isRegularFile(*p)) {
              folderFile = *p;
              break;
            }
    }
  }
  if (h) return h(req, res);
  if (file) {
    res.shared = file;
    res.contentType = type;
    return;
  }
  // The disk is read without the lock; a file that can no longer be read falls through to the 404.
  if (!folderFile.empty())
    if (auto data = readFile(folderFile); data.ok()) {
      res.body = std::move(*data);
      res.contentType = contentTypeFor(folderFile);
      return;
    }
  res.setText("not found", 404);
}

namespace {

// Repeats until all bytes are written, because send may accept only part of them. False means the
// connection is unusable.
bool sendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Hands head and body to the kernel in one call, which avoids a copy into a joined buffer and a
// separate small write for the head.
bool sendHeadAndBody(int fd, const std::string& head, const char* body, size_t n) {
  iovec iov[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body), n}};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = 2;
  ssize_t w;
  // sendmsg, not writev: a client that went away must not raise SIGPIPE.
  do w = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
  while (w < 0 && errno == EINTR);
  if (w < 0) return false;
  size_t done = static_cast<size_t>(w);
  // A short write can end in either part. With a 200 byte head and a 1000 byte body, 150 written
  // leaves 50 of the head and the whole body; 700 written leaves the last 500 of the body.
  if (done < head.size()) return sendAll(fd, head.data() + done, head.size() - done) && sendAll(fd, body, n);
  done -= head.size();
  return sendAll(fd, body + done, n - done);
}

// Parses "bytes=a-b", "bytes=a-", "bytes=-n" against size. False: not
// satisfiable. Unparseable ranges are ignored (whole body).
bool parseRange(const std::string& h, size_t size, size_t& from, size_t& to, bool& ranged) {
  ranged = false;
  // Several ranges in one header are not supported and get the whole body.
  if (!startsWith(h, "bytes=") || h.find(',') != std::string::npos) return true;
  std::string rangeText = h.substr(6);
  auto dash = rangeText.find('-');
  if (dash == std::string::npos) return true;
  std::string a = trim(rangeText.substr(0, dash)), b = trim(rangeText.substr(dash + 1));
  try {
    if (a.empty()) {
      if (b.empty()) return true;
      size_t n = std::stoull(b);
      if (n == 0) return false;
      // A suffix counts from the end: "bytes=-200" of 1000 bytes gives 800 to 999, and a suffix
      // longer than the content starts at 0.
      from = n >= size ? 0 : size - n;
      to = size - 1;
    } else {
      from = std::stoull(a);
      // Both ends are inclusive and the last is clamped: "bytes=900-2000" of 1000 bytes gives 900
      // to 999.
      to = b.empty() ? size - 1 : std::min<size_t>(std::stoull(b), size - 1);
      if (from >= size || (!b.empty() && std::stoull(b) < from)) return false;
    }
  } catch (...) {
    // stoull throws on text that is no number or too large; ranged is still false here, so the
    // whole body is sent.
    return true;
  }
  ranged = true;
  return true;
}

}  // namespace

// Serves requests one after another until the client leaves, the world stops or a reply ends the
// connection. Returning is enough to end it, since the lambda in acceptLoop closes the socket.
void World::Impl::serveConnection(int fd, long id) {
  // Holds bytes received but not yet used. What follows one request stays here for the next, so
  // pipelined requests work.
  std::string buf;
  char chunk[65536];
  auto fill = [&]() {
    ssize_t r;
    do r = ::recv(fd, chunk, sizeof chunk, 0);
    while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    buf.append(chunk, static_cast<size_t>(r));
    return true;
  };
  while (!stopping) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      // Gives up on a head that passes 1 MiB without its closing blank line.
      if (buf.size() > (1 << 20) || !fill()) return;
    }
    std::string head = buf.substr(0, end);
    buf.erase(0, end + 4);
    auto lines = split(head, '\n');
    if (lines.empty()) return;
    auto parts = split(trim(lines[0]), ' ');
    if (parts.size() < 3) return;
    Request req;
    req.connId = id;
    req.method = parts[0];
    std::string target = parts[1];
    bool http10 = parts[2] == "HTTP/1.0";
    if (auto q = target.find('?'); q != std::string::npos) {
      req.query = target.substr(q + 1);
      target.resize(q);
    }
    // Decoded after the query is cut off, so an encoded "%3F" stays part of the path.
    req.path = urlDecode(target);
    for (size_t i = 1; i < lines.size(); i++) {
      auto colon = lines[i].find(':');
      if (colon == std::string::npos) continue;
      req.headers[toLowerAscii(trim(lines[i].substr(0, colon)))] = trim(lines[i].substr(colon + 1));
    }
    // The client may be holding its body back until it sees this, so it must go out before the
    // body is read.
    if (equalsFoldAscii(req.header("expect"), "100-continue")) sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25);
    if (equalsFoldAscii(req.header("transfer-encoding"), "chunked")) {
      for (;;) {
        size_t nl;
        while ((nl = buf.find("\r\n")) == std::string::npos)
          if (!fill()) return;
        // The size line is hexadecimal: "1a" announces 26 bytes. The 2 added below covers the line
        // break after the data, and a chunk of size 0 ends the body.
        size_t n = std::stoul(buf.substr(0, nl), nullptr, 16);
        buf.erase(0, nl + 2);
        while (buf.size() < n + 2)
          if (!fill()) return;
        req.body.append(buf, 0, n);
        buf.erase(0, n + 2);
        if (n == 0) break;
      }
    } else if (auto cl = req.header("content-length"); !cl.empty()) {
      size_t n = std::stoull(cl);
      while (buf.size() < n)
        if (!fill()) return;
      req.body = buf.substr(0, n);
      buf.erase(0, n);
    }
    // HTTP/1.0 closes unless keep-alive is asked for; later versions stay open unless close is
    // asked for.
    bool keepAlive = http10 ? equalsFoldAscii(req.header("connection"), "keep-alive")
                            : !equalsFoldAscii(req.header("connection"), "close");

    Plan plan = planFor(req.path);
    if (plan.stall) {
      // Holds the request unanswered until the client leaves or we stop.
      while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
          char c;
          // Peeking tells a closed connection from waiting data without consuming it. Unread data
          // keeps poll returning at once, hence the sleep after it.
          if (::recv(fd, &c, 1, MSG_PEEK) <= 0) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
      return;
    }
    if (plan.delayMs > 0 && !sleepUnlessStopping(plan.delayMs)) return;

    Response res;
    if (plan.status > 0)
      res.setText(strf("injected %d", plan.status), plan.status);
    else
      route(req, res);

    const std::string& full = res.bytes();
    std::string corrupted;
    const char* body = full.data();
    size_t size = full.size();
    if (plan.wrongBytes && size > 0) {
      corrupted = full;
      // Flips bits in one byte of every 4096, at 0, 4096 and 8192 for a 10000 byte body. The
      // length stays right, so only a check of the content can notice.
      for (size_t i = 0; i < corrupted.size(); i += 4096) corrupted[i] = static_cast<char>(corrupted[i] ^ 0x5a);
      body = corrupted.data();
    }
    int status = res.status;
    std::string extra;
    std::string range = req.header("range");
    // Only a plain 200 is cut to a range; other statuses keep their full body.
    if (status == 200 && !range.empty() && !plan.ignoreRange) {
      size_t from = 0, to = 0;
      bool ranged = false;
      if (!parseRange(range, size, from, to, ranged)) {
        status = 416;
        extra = strf("Content-Range: bytes */%zu\r\n", size);
        body = "";
        size = 0;
      } else if (ranged) {
        status = 206;
        extra = strf("Content-Range: bytes %zu-%zu/%zu\r\n", from, to, size);
        body += from;
        // The end is inclusive: 900 to 999 is 100 bytes.
        size = to - from + 1;
      }
    }
    {
      // Logged before the reply is sent, so a client that has its answer will find the request in
      // the log. Stalled requests return earlier and are not recorded.
      std::lock_guard lk(mu);
      log.push_back({req.method, req.path, req.query, range, req.header("authorization"), req.header("user-agent"),
                     req.header("content-type"), req.body, id, status});
    }
    std::string out = strf("HTTP/1.1 %d %s\r\nContent-Length: %zu\r\nContent-Type: %s\r\nAccept-Ranges: bytes\r\n",
                           status, reasonOf(status), size, res.contentType.c_str());
    out += extra;
    for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    // Done after the head is built, so a HEAD reply still states the length that a GET would have.
    if (req.method == "HEAD") size = 0;
    // The head already promises the full length, so closing after fewer bytes looks like a broken
    // transfer to the client. A limit at or above the size has no effect.
    if (plan.dropAfter >= 0 && static_cast<size_t>(plan.dropAfter) < size) {
      sendHeadAndBody(fd, out, body, static_cast<size_t>(plan.dropAfter));
      return;
    }
    if (!sendHeadAndBody(fd, out, body, size) || !keepAlive) return;
  }
}

}  // namespace fakeworld
