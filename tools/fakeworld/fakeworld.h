#pragma once
// fakeworld: a real HTTP/1.1 server on 127.0.0.1 standing in for every
// outside service in tests, demos and benchmarks. Services register handlers
// for exact paths or prefixes, or static byte content; tests inject faults
// per path pattern and read the request log.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"

namespace fakeworld {

struct Request {
  std::string method;                          // "GET", "HEAD", "POST", ...
  std::string path;                            // percent-decoded, without the query
  std::string query;                           // raw query string (no "?")
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  long connId = 0;

  std::string header(const std::string& name) const;  // any case
  std::string param(const std::string& name) const;   // first decoded query value
  // Decoded application/x-www-form-urlencoded body field.
  std::string formValue(const std::string& name) const;
  Json json() const;  // discarded when the body is not JSON
};

struct Response {
  int status = 200;
  std::string contentType = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Large static content served without copying; wins over body.
  std::shared_ptr<const std::string> shared;

  void setJson(const Json& j, int code = 200);
  void setText(std::string text, int code = 200, std::string type = "text/plain; charset=utf-8");
  const std::string& bytes() const { return shared ? *shared : body; }
};

using Handler = std::function<void(const Request&, Response&)>;

// What goes wrong for requests whose path matches a pattern.
struct Fault {
  // One entry per request in order: the reply's status, or 0 to serve it
  // normally. When the list is used up, requests are served normally.
  std::vector<int> statuses;
  int delayMs = 0;           // wait before replying
  long long dropAfter = -1;  // close the connection after this many body bytes
  bool stall = false;        // accept the request, never answer
  bool wrongBytes = false;   // same length, different content
  bool ignoreRange = false;  // the whole body with 200 instead of 206
  int times = -1;            // requests the other effects apply to; -1: all
};

struct LoggedRequest {
  std::string method, path, query, range, authorization, userAgent, contentType, body;
  long connId = 0;
  int status = 0;
};

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Listens on 127.0.0.1 (port 0: an ephemeral one). False when it cannot.
  bool start(int port = 0);
  void stop();
  int port() const { return port_; }
  std::string baseURL() const;  // "http://127.0.0.1:PORT", no trailing "/"

  // Exact path, any method.
  void handle(const std::string& path, Handler h);
  // Every path under prefix; the longest matching prefix wins.
  void handlePrefix(const std::string& prefix, Handler h);
  // Static bytes at path (GET and HEAD, with Range).
  void addFile(const std::string& path, std::string bytes, const std::string& contentType = "");
  void addShared(const std::string& path, std::shared_ptr<const std::string> bytes,
                 const std::string& contentType = "");
  void removeFile(const std::string& path);
  // Files of dir under urlPrefix ("/samples" + "/a/b.json" → dir/a/b.json).
  void serveFolder(const std::string& urlPrefix, const std::string& dir);

  // pattern: an exact path, or a prefix followed by "*". The first matching
  // fault applies.
  void addFault(const std::string& pattern, Fault f);
  void clearFaults();

  std::vector<LoggedRequest> requests() const;
  // Requests whose path equals path.
  size_t countRequests(const std::string& path) const;
  void clearLog();
  long connectionsAccepted() const { return accepted_.load(); }

  struct Impl;  // the connection code reaches the tables through it

 private:
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::atomic<long> accepted_{0};
};

// The TOVRA_URL_* variables of the game services this stand-in serves
// (metadata, libraries, resources, the mirror, Java runtimes, the Forge and
// NeoForge repositories).
const std::vector<std::string>& gameServiceVariables();
// Points those services of this process at world (environment and the
// launcher's cached addresses).
void pointGameServicesAt(const World& world);

std::string urlDecode(const std::string& s, bool plusIsSpace = false);
std::string contentTypeFor(const std::string& path);

}  // namespace fakeworld
