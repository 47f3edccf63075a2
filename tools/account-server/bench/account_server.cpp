// Account server under load, in one run: one instance on SQLite against two
// instances on one PostgreSQL (a throwaway cluster in a temporary folder).
// Sign-ins per second over HTTP beside bare Argon2id verifications per second
// (both bound by the hash, so also per core), and /api/launcher/me with 200
// concurrent clients: p50, p99 and requests per second, and the ratio of the
// two instances' throughput to the one's.
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "postgres_cluster.h"
#include "server_process.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs `total` jobs on `threads` threads, each job told its thread's index;
// returns the wall time in seconds.
template <class Job>
double spread(int threads, int total, Job job) {
  std::atomic<int> next{0};
  auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; i++)
    pool.emplace_back([&, i] {
      while (next.fetch_add(1) < total) job(i);
    });
  for (auto& t : pool) t.join();
  return seconds(Clock::now() - t0);
}

struct Latencies {
  double p50 = 0, p99 = 0, rps = 0;
  int failed = 0;
};

// `clients` threads spread over the ports, each with its own keep-alive
// connection, each sending `perClient` GETs of path; stops early past the
// deadline.
Latencies hammer(const std::vector<int>& ports, const std::string& path, const std::string& token, int clients,
                 int perClient) {
  std::vector<std::vector<double>> times(static_cast<size_t>(clients));
  std::atomic<int> failed{0};
  auto deadline = Clock::now() + std::chrono::seconds(60);
  auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (int c = 0; c < clients; c++)
    pool.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", ports[static_cast<size_t>(c) % ports.size()]);
      cli.set_keep_alive(true);
      cli.set_tcp_nodelay(true);  // as the launcher's curl does
      cli.set_read_timeout(30, 0);
      httplib::Headers h;
      if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
      for (int i = 0; i < perClient && Clock::now() < deadline; i++) {
        auto s = Clock::now();
        auto r = cli.Get(path.c_str(), h);
        if (!r || r->status != 200) failed++;
        times[static_cast<size_t>(c)].push_back(seconds(Clock::now() - s) * 1000);
      }
    });
  for (auto& t : pool) t.join();
  double wall = seconds(Clock::now() - t0);
  std::vector<double> all;
  for (auto& v : times) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  Latencies l;
  l.failed = failed;
  if (all.empty()) return l;
  l.p50 = all[all.size() / 2];
  l.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  l.rps = static_cast<double>(all.size()) / wall;
  return l;
}

// One user per client thread (the server runs one sign-in per name at a
// time), registered through the first server.
bool registerUsers(const ServerProcess& s, std::vector<Json>& creds, int n) {
  for (int i = 0; i < n; i++) {
    creds.push_back(Json{{"username", "bencher" + std::to_string(i)}, {"password", "secret1"}});
    auto reg = s.post("/api/launcher/register", creds.back());
    if (reg.status != 200) {
      std::printf("registration failed: %d\n", reg.status);
      return false;
    }
  }
  return true;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int kSignIns = 20, kRounds = 3;

  pgtest::Cluster cluster;
  if (!cluster.start()) {
    std::printf("PostgreSQL did not start: %s\n", cluster.error().c_str());
    return 1;
  }
  std::string error;
  std::string url = cluster.createDatabase(error);
  if (url.empty()) {
    std::printf("cannot create the database: %s\n", error.c_str());
    return 1;
  }
  // Every user is registered from loopback: no registration limit here.
  const std::vector<std::string> unlimited = {"--registrations-per-source", "0"};
  ServerProcess lite(unlimited);
  ServerProcess pgA(unlimited, {}, url), pgB(unlimited, {}, url);
  if (!lite.start() || !pgA.start() || !pgB.start()) {
    std::printf("an account server did not start\n");
    return 1;
  }
  const int clientThreads = cores * 2;
  std::vector<Json> liteCreds, pgCreds;
  if (!registerUsers(lite, liteCreds, clientThreads) || !registerUsers(pgA, pgCreds, clientThreads)) return 1;

  // Baseline: bare verifications of an interactive Argon2id string, as many
  // at a time as the server runs by default (one per core).
  char stored[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(stored, "secret1", 7, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return 1;
  // Baseline and servers alternate, best rate of each kept, so a burst of
  // other work on the machine does not decide the ratio.
  std::atomic<int> bad{0}, refused{0};
  double rawRate = 0, liteRate = 0, pgRate = 0;
  for (int round = 0; round < kRounds; round++) {
    double rawWall = spread(cores, kSignIns, [&](int) {
      if (crypto_pwhash_str_verify(stored, "secret1", 7) != 0) bad++;
    });
    double liteWall = spread(clientThreads, kSignIns, [&](int t) {
      if (lite.post("/api/launcher/login", liteCreds[static_cast<size_t>(t)]).status != 200) refused++;
    });
    // Two instances on one machine share its cores: the hash still bounds them.
    double pgWall = spread(clientThreads, kSignIns, [&](int t) {
      const ServerProcess& s = t % 2 ? pgB : pgA;
      if (s.post("/api/launcher/login", pgCreds[static_cast<size_t>(t)]).status != 200) refused++;
    });
    rawRate = std::max(rawRate, kSignIns / rawWall);
    liteRate = std::max(liteRate, kSignIns / liteWall);
    pgRate = std::max(pgRate, kSignIns / pgWall);
  }
  std::printf(
      "sign-in over HTTP: one instance on SQLite %.1f/s (%.1f per core), two on PostgreSQL %.1f/s (%.1f per core); "
      "bare crypto_pwhash_str_verify %.1f/s on %d threads; ratios %.2f and %.2f of bare "
      "(best of %d rounds of %d, %d refused, %d bad verifications)\n",
      liteRate, liteRate / cores, pgRate, pgRate / cores, rawRate, cores, liteRate / rawRate, pgRate / rawRate, kRounds,
      kSignIns, refused.load(), bad.load());

  std::string liteToken = jStr(lite.post("/api/launcher/login", liteCreds[0]).body, "token");
  std::string pgToken = jStr(pgA.post("/api/launcher/login", pgCreds[0]).body, "token");
  const int kClients = 200, kPerClient = 50;
  Latencies one, two;
  for (int round = 0; round < kRounds; round++) {
    Latencies o = hammer({lite.port()}, "/api/launcher/me", liteToken, kClients, kPerClient);
    Latencies t = hammer({pgA.port(), pgB.port()}, "/api/launcher/me", pgToken, kClients, kPerClient);
    if (round == 0 || o.rps > one.rps) one = o;
    if (round == 0 || t.rps > two.rps) two = t;
  }
  std::printf(
      "me with %d clients: one instance on SQLite p50 %.2f ms, p99 %.2f ms, %.0f req/s (%d failed); two on "
      "PostgreSQL p50 %.2f ms, p99 %.2f ms, %.0f req/s (%d failed): throughput two/one %.2f (goal 1.7, p99 under "
      "50 ms; best of %d rounds of %d requests)\n",
      kClients, one.p50, one.p99, one.rps, one.failed, two.p50, two.p99, two.rps, two.failed, two.rps / one.rps,
      kRounds, kClients * kPerClient);
  lite.stop();
  pgA.stop();
  pgB.stop();
  return 0;
}
