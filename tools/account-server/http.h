#pragma once
// The HTTP side of the account server: the six paths, JSON bodies, a body
// size limit, and JSON replies for every refusal (unknown path, wrong method,
// oversize body) so that a client always gets one JSON object back.
#include <memory>
#include <string>

#include "base/result.h"
#include "service.h"

namespace httplib {
class Server;
}

namespace accountsrv {

inline constexpr size_t kMaxBodyBytes = 16 * 1024;

class HttpFrontend {
 public:
  HttpFrontend(AccountService& service, int threads);
  ~HttpFrontend();
  // Binds host:port (port 0: any free one) and returns the bound port.
  Result<int> bind(const std::string& host, int port);
  // Serves until stop(); false when serving failed.
  bool run();
  void stop();

 private:
  void addRoutes();
  AccountService& service_;
  std::unique_ptr<httplib::Server> srv_;
  int listenFd_ = -1;
};

}  // namespace accountsrv
