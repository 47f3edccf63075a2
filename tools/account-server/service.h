#pragma once
// The account server's operations, one per path. Each takes the decoded
// request and returns the status and JSON object to send; no HTTP here.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "crypto.h"
#include "limiter.h"
#include "metrics.h"
#include "store.h"

namespace accountsrv {

struct ServiceConfig {
  std::string name;
  std::string notice;
  std::string noticeVersion;
  int64_t tokenLifetimeSec = 30 * 24 * 3600;
  LimiterPolicy signIns;
  RegistrationPolicy registrations;
};

struct Reply {
  int status = 200;
  Json body = Json::object();
  int64_t retryAfter = 0;  // seconds, sent as Retry-After when set
};

// Builds an error reply: {"msg": text}.
Reply refuse(int status, std::string msg);

class AccountService {
 public:
  AccountService(Store& store, PasswordHasher& hasher, Metrics& metrics, ServiceConfig cfg);

  // `client`: the client's address, as the limits count it per source.
  Reply login(const Json& body, const std::string& client);
  Reply registerUser(const Json& body, const std::string& client);
  // `authorization` is the raw Authorization header ("" when absent).
  Reply me(std::string_view authorization);
  // Signs the bearer token out on every instance; answers alike whether or
  // not it was still live.
  Reply logout(std::string_view authorization);
  Reply notice();
  Reply heartbeat(std::string_view authorization, const Json& body);
  Reply status();
  // 200 when the store answers, 503 when it does not.
  Reply health();
  int storeConnections() { return store_.openConnections(); }

 private:
  // The user the bearer token belongs to; false with `refusal` filled when
  // there is none.
  bool authenticate(std::string_view authorization, UserRow& user, Reply& refusal);
  // The well-formed bearer token of the header; false with `refusal` filled
  // when there is none.
  static bool bearerToken(std::string_view authorization, std::string& token, Reply& refusal);
  TokenGrant grant(std::string& token);
  void purgeNowAndThen();
  // Logs and counts a store failure during `what`; the reply to send.
  Reply unavailable(const char* what, const Error& e);

  Store& store_;
  PasswordHasher& hasher_;
  Metrics& metrics_;
  ServiceConfig cfg_;
  SignInLimiter limiter_;
  RegistrationLimiter registrations_;
  std::atomic<int64_t> lastPurge_{0};
};

// Where a user name breaks the rules, the message saying so; "" when valid.
std::string nameProblem(std::string_view name);

}  // namespace accountsrv
