#pragma once
// The HTTP side of the account server: the service's paths, JSON bodies, a
// body size limit, and JSON replies for every refusal (unknown path, wrong
// method, oversize body) so that a client always gets one JSON object back.
// Besides: /healthz for load balancers, /metrics for the operator's
// monitoring (only from the addresses allowed), and one log line per request.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "addresses.h"
#include "base/result.h"
#include "metrics.h"
#include "service.h"

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace accountsrv {

inline constexpr size_t kMaxBodyBytes = 16 * 1024;

// Every path the server answers, as the metrics label them.
const std::vector<std::string>& servedPaths();

class HttpFrontend {
 public:
  // `trustedProxies`: peers whose X-Forwarded-For names the client (see
  // clientAddress); none: the peer is the client.
  HttpFrontend(AccountService& service, Metrics& metrics, int threads, std::vector<AddressBlock> metricsAllow,
               std::vector<AddressBlock> trustedProxies = {});
  ~HttpFrontend();
  // Binds host:port (port 0: any free one) and returns the bound port.
  Result<int> bind(const std::string& host, int port);
  // Serves until stop(); false when serving failed. On return every
  // connection has been closed and every request answered.
  bool run();
  // Stops accepting; every connection already accepted is served (its
  // requests under way and any its client sends while the keep-alive lasts).
  // Call once, after bind().
  void stop();

 private:
  void addRoutes();
  std::string clientOf(const httplib::Request& req) const;
  AccountService& service_;
  Metrics& metrics_;
  std::vector<AddressBlock> metricsAllow_;
  std::vector<AddressBlock> trustedProxies_;
  std::unique_ptr<httplib::Server> srv_;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
};

}  // namespace accountsrv
