// Account server under load, against baselines measured in the same run:
// sign-ins per second over HTTP against bare Argon2id verifications per
// second, and the p99 latency of /api/launcher/me with 200 concurrent
// clients against that of /api/launcher/status under the same load.
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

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

// `clients` threads, each with its own keep-alive connection, each sending
// `perClient` GETs of path; stops early past the deadline.
Latencies hammer(int port, const std::string& path, const std::string& token, int clients, int perClient) {
  std::vector<std::vector<double>> times(static_cast<size_t>(clients));
  std::atomic<int> failed{0};
  auto deadline = Clock::now() + std::chrono::seconds(60);
  auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (int c = 0; c < clients; c++)
    pool.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", port);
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

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int kSignIns = 20, kRounds = 3;

  // Baseline: bare verifications of an interactive Argon2id string, as many
  // at a time as the server runs by default (one per core).
  char stored[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(stored, "secret1", 7, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return 1;
  ServerProcess server;
  if (!server.start()) {
    std::printf("account server did not start\n");
    return 1;
  }
  // One user per client thread: the server runs one sign-in per name at a time.
  const int clientThreads = cores * 2;
  std::vector<Json> creds;
  for (int i = 0; i < clientThreads; i++) {
    creds.push_back(Json{{"username", "bencher" + std::to_string(i)}, {"password", "secret1"}});
    auto reg = server.post("/api/launcher/register", creds.back());
    if (reg.status != 200) {
      std::printf("registration failed: %d\n", reg.status);
      return 1;
    }
  }
  // Baseline and server alternate, best rate of each kept, so a burst of
  // other work on the machine does not decide the ratio.
  std::atomic<int> bad{0}, refused{0};
  double rawRate = 0, loginRate = 0;
  for (int round = 0; round < kRounds; round++) {
    double rawWall = spread(cores, kSignIns, [&](int) {
      if (crypto_pwhash_str_verify(stored, "secret1", 7) != 0) bad++;
    });
    double loginWall = spread(clientThreads, kSignIns, [&](int thread) {
      if (server.post("/api/launcher/login", creds[static_cast<size_t>(thread)]).status != 200) refused++;
    });
    rawRate = std::max(rawRate, kSignIns / rawWall);
    loginRate = std::max(loginRate, kSignIns / loginWall);
  }
  std::printf(
      "sign-in: %.1f/s over HTTP, bare crypto_pwhash_str_verify %.1f/s on %d threads: ratio %.2f "
      "(best of %d rounds of %d, %d refused, %d bad verifications)\n",
      loginRate, rawRate, cores, loginRate / rawRate, kRounds, kSignIns, refused.load(), bad.load());

  std::string token = jStr(server.post("/api/launcher/login", creds[0]).body, "token");
  const int kClients = 200, kPerClient = 50;
  Latencies me, status;
  for (int round = 0; round < kRounds; round++) {
    Latencies s = hammer(server.port(), "/api/launcher/status", "", kClients, kPerClient);
    Latencies m = hammer(server.port(), "/api/launcher/me", token, kClients, kPerClient);
    if (round == 0 || s.p99 < status.p99) status = s;
    if (round == 0 || m.p99 < me.p99) me = m;
  }
  std::printf(
      "me with %d clients: p50 %.2f ms, p99 %.2f ms, %.0f req/s (%d failed); status: p50 %.2f ms, "
      "p99 %.2f ms, %.0f req/s (%d failed): p99 ratio me/status %.2f (best of %d rounds of %d requests)\n",
      kClients, me.p50, me.p99, me.rps, me.failed, status.p50, status.p99, status.rps, status.failed,
      me.p99 / status.p99, kRounds, kClients * kPerClient);
  server.stop();
  return 0;
}
