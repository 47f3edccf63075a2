#pragma once
// Counters for the operator's monitoring, written in the Prometheus text
// format: requests by route and status, their latency, sign-ins, refusals by
// the rate limits, store errors and open connections.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace accountsrv {

class Metrics {
 public:
  // Routes are counted under their own path; any other path as "other", so
  // that a scan of random paths cannot grow the output.
  explicit Metrics(std::vector<std::string> routes);

  void request(const std::string& path, int status, double seconds);
  void signIn(bool succeeded);
  // `action`: what was refused ("sign-in", "register").
  void rateLimited(const std::string& action);
  void storeError();
  void connectionOpened() { open_++; }
  void connectionClosed() { open_--; }

  // The whole text; `storeConnections` is read from the store at the time.
  std::string render(int storeConnections) const;

 private:
  struct Histogram {
    std::vector<uint64_t> buckets;  // one per bound, not cumulative
    uint64_t count = 0;
    double sum = 0;
  };
  std::string routeOf(const std::string& path) const;

  std::vector<std::string> routes_;
  mutable std::mutex mu_;  // guards the maps below
  std::map<std::pair<std::string, int>, uint64_t> requests_;
  std::map<std::string, Histogram> latency_;
  std::map<std::string, uint64_t> limited_;
  std::atomic<uint64_t> signInsOk_{0}, signInsFailed_{0}, storeErrors_{0};
  std::atomic<int64_t> open_{0};
};

}  // namespace accountsrv
