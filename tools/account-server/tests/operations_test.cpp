// What the operator sees and does: metrics, health, the request log, a stop
// signal, a database that goes away and comes back, a database that cannot
// be reached at start.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "engines.h"
#include "server_process.h"

namespace {

Json account(const std::string& name, const std::string& password) {
  return Json{{"username", name}, {"password", password}};
}

// The value of one sample (name with its labels, as written), -1 if absent.
double sample(const std::string& text, const std::string& series) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(series + " ", 0) == 0) return std::stod(line.substr(series.size() + 1));
  return -1;
}

// Polls `pred` every 20 ms for up to `seconds`; whether it came true.
template <class Pred>
bool waitFor(Pred pred, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

std::string metricsText(const ServerProcess& s) {
  httplib::Client c("127.0.0.1", s.port());
  auto r = c.Get("/metrics");
  return r && r->status == 200 ? r->body : "";
}

using AccountServerOps = OnEachEngine;

TEST_P(AccountServerOps, MetricsHealthAndOneJsonLinePerRequest) {
  ServerProcess s({}, dir_, database_);
  ASSERT_TRUE(s.start());
  auto reg = s.post("/api/launcher/register", account("watched", "secret-pw"));
  std::string token = jStr(reg.body, "token");
  ASSERT_EQ(reg.status, 200);
  EXPECT_EQ(s.get("/api/launcher/me", token).status, 200);
  EXPECT_EQ(s.get("/api/launcher/me", token).status, 200);
  EXPECT_EQ(s.post("/api/launcher/login", account("watched", "wrong-pw")).status, 401);
  EXPECT_EQ(s.get("/no/such/path?token=" + token).status, 404);
  auto health = s.get("/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, (Json{{"status", "ok"}}));

  // A request is counted once its reply is out, so the last ones may trail.
  std::vector<std::pair<std::string, double>> counts = {
      {R"(tovra_account_requests_total{route="/api/launcher/register",status="200"})", 1},
      {R"(tovra_account_requests_total{route="/api/launcher/me",status="200"})", 2},
      {R"(tovra_account_requests_total{route="/api/launcher/login",status="401"})", 1},
      {R"(tovra_account_requests_total{route="other",status="404"})", 1},
      {R"(tovra_account_requests_total{route="/healthz",status="200"})", 1},
  };
  std::string m;
  auto allCounted = [&] {
    m = metricsText(s);
    for (const auto& [series, n] : counts)
      if (sample(m, series) != n) return false;
    return true;
  };
  EXPECT_TRUE(waitFor(allCounted, 10)) << m;
  EXPECT_EQ(sample(m, R"(tovra_account_request_duration_seconds_count{route="/api/launcher/me"})"), 2);
  EXPECT_EQ(sample(m, R"(tovra_account_request_duration_seconds_bucket{route="/api/launcher/me",le="+Inf"})"), 2);
  EXPECT_EQ(sample(m, R"(tovra_account_sign_ins_total{result="failed"})"), 1);
  EXPECT_EQ(sample(m, R"(tovra_account_sign_ins_total{result="succeeded"})"), 0);
  EXPECT_EQ(sample(m, "tovra_account_store_errors_total"), 0);
  EXPECT_GE(sample(m, "tovra_account_open_connections"), 1);  // this request's own
  EXPECT_GE(sample(m, "tovra_account_store_connections"), 1);
  EXPECT_NE(m.find("# TYPE tovra_account_request_duration_seconds histogram"), std::string::npos);

  // Only the addresses named may read them.
  ServerProcess elsewhere({"--metrics-allow", "10.0.0.0/8"}, dir_, database_);
  ASSERT_TRUE(elsewhere.start());
  EXPECT_EQ(elsewhere.get("/metrics").status, 403);
  EXPECT_EQ(elsewhere.get("/healthz").status, 200);

  ASSERT_EQ(s.stop(), 0);
  std::istringstream log(s.log());
  int requests = 0;
  for (std::string line; std::getline(log, line);) {
    Json j = Json::parse(line, nullptr, false);
    ASSERT_TRUE(j.is_object()) << line;
    EXPECT_TRUE(j.contains("time") && j.contains("event")) << line;
    if (j["event"] == "request" && j["path"] != "/metrics") {
      requests++;
      EXPECT_TRUE(j["status"].is_number() && j["ms"].is_number() && j["path"].is_string()) << line;
    }
    for (const std::string& secret : {std::string("secret-pw"), std::string("wrong-pw"), token})
      EXPECT_EQ(line.find(secret), std::string::npos) << "a secret in the log: " << line;
  }
  EXPECT_EQ(requests, 6);
}

INSTANTIATE_FOR_BOTH_ENGINES(AccountServerOps);

TEST(AccountServerSignal, SigtermFinishesTheRequestsUnderWayThenExitsZero) {
  ServerProcess s({"--hash-workers", "1"});
  ASSERT_TRUE(s.start());
  // Registrations are slow (a password hash each, one at a time here).
  const int kSlow = 3;
  std::vector<Exchange> replies(kSlow);
  std::vector<std::thread> clients;
  for (int i = 0; i < kSlow; i++)
    clients.emplace_back(
        [&, i] { replies[i] = s.post("/api/launcher/register", account("late" + std::to_string(i), "secret1")); });
  // Once the server holds all of them (and this metrics request), stop it.
  ASSERT_TRUE(waitFor([&] { return sample(metricsText(s), "tovra_account_open_connections") >= kSlow + 1; }, 20));
  std::thread stopper([&] { EXPECT_EQ(s.stop(), 0) << s.log(); });
  // New connections are refused once it has said it is stopping.
  ASSERT_TRUE(waitFor([&] { return s.log().find("\"event\":\"stopping\"") != std::string::npos; }, 20));
  EXPECT_EQ(s.get("/api/launcher/notice").status, 0);
  for (auto& c : clients) c.join();
  stopper.join();
  for (int i = 0; i < kSlow; i++) EXPECT_EQ(replies[i].status, 200) << i;
  EXPECT_NE(s.log().find("\"event\":\"stopped\""), std::string::npos);
}

TEST(AccountServerPostgres, LosingTheDatabaseGives503sAndItsReturnNeedsNoRestart) {
  // A cluster of its own: the shared one serves other tests meanwhile.
  pgtest::Cluster cluster;
  ASSERT_TRUE(cluster.start()) << cluster.error();
  std::string error;
  std::string url = cluster.createDatabase(error);
  ASSERT_FALSE(url.empty()) << error;
  ServerProcess s({}, {}, url);
  ASSERT_TRUE(s.start());
  std::string token = jStr(s.post("/api/launcher/register", account("steady", "secret1")).body, "token");
  ASSERT_FALSE(token.empty());

  std::atomic<bool> done{false};
  std::atomic<int> ok{0}, unavailable{0}, other{0};
  std::vector<std::thread> load;
  for (int i = 0; i < 4; i++)
    load.emplace_back([&] {
      while (!done) {
        auto r = s.get("/api/launcher/me", token);
        if (r.status == 200)
          ok++;
        else if (r.status == 503 && r.headers.count("Retry-After"))
          unavailable++;
        else
          other++;
      }
    });
  auto stopLoad = [&] {
    done = true;
    for (auto& t : load) t.join();
    load.clear();
  };
  EXPECT_TRUE(waitFor([&] { return ok >= 50; }, 30));
  ASSERT_TRUE(cluster.stop("immediate"));
  EXPECT_TRUE(waitFor([&] { return unavailable >= 20; }, 30)) << unavailable;
  EXPECT_EQ(s.get("/healthz").status, 503);
  ASSERT_TRUE(cluster.startAgain()) << cluster.error();
  int before = ok;
  bool recovered = waitFor([&] { return ok >= before + 50; }, 60);
  stopLoad();
  std::string log = s.log();
  EXPECT_TRUE(recovered) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(s.get("/healthz").status, 200);
  EXPECT_GT(sample(metricsText(s), "tovra_account_store_errors_total"), 0);
  EXPECT_NE(log.find(R"("event":"store error","during":"token lookup")"), std::string::npos);
  EXPECT_EQ(s.stop(), 0);
}

TEST(AccountServerCommandLine, ADatabaseThatCannotBeReachedStopsTheStart) {
  auto& cluster = pgtest::sharedCluster();
  ASSERT_TRUE(cluster.up()) << cluster.error();
  fs::path dir = makeTempDir("tovra-acct-cli");
  struct Case {
    std::string database, says;
  };
  std::vector<Case> cases = {
      {cluster.url("guarded", "guarded:wrong-password"), "password authentication failed"},
      {"postgresql://tovra:hunter2@127.0.0.1:1/accounts?connect_timeout=5", "cannot connect to postgresql://tovra@"},
      {"postgresql://tovra:hunter2@127.0.0.1:notaport/accounts", "invalid integer value \"notaport\""},
      {"postgresql://tovra:hunter2@[::1/accounts", "does not parse"},
      {"sqlite:/proc/no-such-folder/accounts.db", "cannot open"},
  };
  for (const auto& c : cases) {
    std::string cmd = std::string("timeout 30 ") + ACCOUNT_SERVER_EXE + " --listen 127.0.0.1:0 --database '" +
                      c.database + "' >" + (dir / "out").string() + " 2>" + (dir / "err").string();
    int status = std::system(cmd.c_str());
    std::ifstream in(dir / "err");
    std::string err((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.database << ": " << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    for (const char* secret : {"wrong-password", "hunter2"}) EXPECT_EQ(err.find(secret), std::string::npos) << err;
  }
  // The right password gets in.
  ServerProcess s({}, {}, cluster.url("guarded", "guarded:right-password"));
  EXPECT_TRUE(s.start()) << s.log();
  fs::remove_all(dir);
}

}  // namespace
