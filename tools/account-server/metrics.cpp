#include "metrics.h"

#include <algorithm>

#include "base/strings.h"

namespace accountsrv {

namespace {

const double kBounds[] = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
constexpr size_t kBucketCount = sizeof kBounds / sizeof kBounds[0];

std::string number(double v) { return strf("%.9g", v); }

void header(std::string& out, const char* name, const char* type, const char* help) {
  out += strf("# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

}  // namespace

Metrics::Metrics(std::vector<std::string> routes) : routes_(std::move(routes)) {}

std::string Metrics::routeOf(const std::string& path) const {
  return std::find(routes_.begin(), routes_.end(), path) != routes_.end() ? path : "other";
}

void Metrics::request(const std::string& path, int status, double seconds) {
  std::string route = routeOf(path);
  std::lock_guard lock(mu_);
  requests_[{route, status}]++;
  Histogram& h = latency_[route];
  if (h.buckets.empty()) h.buckets.assign(kBucketCount, 0);
  for (size_t i = 0; i < kBucketCount; i++) {
    if (seconds <= kBounds[i]) {
      h.buckets[i]++;
      break;
    }
  }
  h.count++;
  h.sum += seconds;
}

void Metrics::signIn(bool succeeded) { (succeeded ? signInsOk_ : signInsFailed_)++; }

void Metrics::rateLimited(const std::string& action) {
  std::lock_guard lock(mu_);
  limited_[action]++;
}

void Metrics::storeError() { storeErrors_++; }

std::string Metrics::render(int storeConnections) const {
  std::string out;
  std::lock_guard lock(mu_);
  header(out, "tovra_account_requests_total", "counter", "Requests answered, by route and status.");
  for (const auto& [key, n] : requests_)
    out += strf("tovra_account_requests_total{route=\"%s\",status=\"%d\"} %llu\n", key.first.c_str(), key.second,
                static_cast<unsigned long long>(n));
  header(out, "tovra_account_request_duration_seconds", "histogram", "Time to answer a request, by route.");
  for (const auto& [route, h] : latency_) {
    uint64_t cumulative = 0;
    for (size_t i = 0; i < kBucketCount; i++) {
      cumulative += h.buckets[i];
      out += strf("tovra_account_request_duration_seconds_bucket{route=\"%s\",le=\"%s\"} %llu\n", route.c_str(),
                  number(kBounds[i]).c_str(), static_cast<unsigned long long>(cumulative));
    }
    out += strf("tovra_account_request_duration_seconds_bucket{route=\"%s\",le=\"+Inf\"} %llu\n", route.c_str(),
                static_cast<unsigned long long>(h.count));
    out += strf("tovra_account_request_duration_seconds_sum{route=\"%s\"} %s\n", route.c_str(), number(h.sum).c_str());
    out += strf("tovra_account_request_duration_seconds_count{route=\"%s\"} %llu\n", route.c_str(),
                static_cast<unsigned long long>(h.count));
  }
  header(out, "tovra_account_sign_ins_total", "counter", "Sign-ins that reached a password check, by result.");
  out += strf("tovra_account_sign_ins_total{result=\"succeeded\"} %llu\n",
              static_cast<unsigned long long>(signInsOk_.load()));
  out += strf("tovra_account_sign_ins_total{result=\"failed\"} %llu\n",
              static_cast<unsigned long long>(signInsFailed_.load()));
  header(out, "tovra_account_rate_limited_total", "counter", "Requests refused by a rate limit, by action.");
  for (const auto& [action, n] : limited_)
    out += strf("tovra_account_rate_limited_total{action=\"%s\"} %llu\n", action.c_str(),
                static_cast<unsigned long long>(n));
  header(out, "tovra_account_store_errors_total", "counter", "Store operations that failed.");
  out += strf("tovra_account_store_errors_total %llu\n", static_cast<unsigned long long>(storeErrors_.load()));
  header(out, "tovra_account_open_connections", "gauge", "Client connections open now.");
  out += strf("tovra_account_open_connections %lld\n", static_cast<long long>(open_.load()));
  header(out, "tovra_account_store_connections", "gauge", "Database connections open now.");
  out += strf("tovra_account_store_connections %d\n", storeConnections);
  return out;
}

}  // namespace accountsrv
