// Server under a page-like load, against one quiet client of the same run:
//  - 50 clients polling /api/state at 20 Hz for 30 s plus 10 event-stream
//    subscribers: p50/p99, errors, the launcher's RSS and threads;
//  - a burst of 300 connections opened at once, each asking /api/ping:
//    how long until the last is answered.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "support/launcher.h"
#include "support/raw_http.h"

using namespace std::chrono;
using namespace testsupport;

namespace {

constexpr int kSeconds = 30;

long procField(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  size_t n = std::strlen(field);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, n, field) == 0) return std::stol(line.substr(n));
  return -1;
}

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

}  // namespace

int main() {
  Launcher l;
  if (!l.start()) {
    std::fprintf(stderr, "launcher did not start\n");
    return 1;
  }
  // Baseline: one client alone.
  std::vector<double> quiet;
  {
    auto c = l.client();
    c.set_keep_alive(true);
    for (int i = 0; i < 200; i++) {
      auto t0 = steady_clock::now();
      c.Get("/api/state");
      quiet.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    }
  }

  std::atomic<bool> stop{false};
  std::vector<std::thread> subs;
  for (int i = 0; i < 10; i++)
    subs.emplace_back([&] {
      int fd = connectLoopback(l.port(), 500);
      sendRaw(fd, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(l.port()) + "\r\n\r\n");
      char buf[4096];
      while (!stop) ::recv(fd, buf, sizeof buf, 0);
      ::close(fd);
    });

  std::mutex mu;
  std::vector<double> lat;
  std::atomic<int> errors{0};
  std::vector<std::thread> clients;
  long peakThreads = 0, peakRss = 0;
  for (int i = 0; i < 50; i++)
    clients.emplace_back([&, i] {
      auto c = l.client();
      c.set_keep_alive(true);
      std::vector<double> mine;
      auto next = steady_clock::now() + milliseconds(i);  // spread the starts
      auto end = steady_clock::now() + seconds(kSeconds);
      while (next < end) {
        std::this_thread::sleep_until(next);
        auto t0 = steady_clock::now();
        auto r = c.Get("/api/state");
        mine.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
        if (!r || r->status != 200) errors++;
        next += milliseconds(50);
      }
      std::lock_guard lk(mu);
      lat.insert(lat.end(), mine.begin(), mine.end());
    });
  for (int i = 0; i < kSeconds; i++) {
    std::this_thread::sleep_for(seconds(1));
    peakThreads = std::max(peakThreads, procField(l.pid(), "Threads:"));
    peakRss = std::max(peakRss, procField(l.pid(), "VmRSS:"));
  }
  for (auto& t : clients) t.join();
  stop = true;
  for (auto& t : subs) t.join();

  std::printf("quiet client   /api/state p50 %.2f ms p99 %.2f ms (baseline)\n", pct(quiet, 0.5), pct(quiet, 0.99));
  std::printf(
      "50x20 Hz + 10 streams: %zu requests, errors %d, p50 %.2f ms p99 %.2f ms (p99 ratio %.1f; goal < 50 ms)\n",
      lat.size(), errors.load(), pct(lat, 0.5), pct(lat, 0.99), pct(lat, 0.99) / std::max(0.01, pct(quiet, 0.99)));
  std::printf("launcher during the load: RSS %ld KiB, threads %ld\n", peakRss, peakThreads);

  // Burst: 300 connections at once.
  std::vector<int> fds;
  auto t0 = steady_clock::now();
  for (int i = 0; i < 300; i++) fds.push_back(connectLoopback(l.port(), 2000));
  std::string req =
      "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(l.port()) + "\r\nConnection: close\r\n\r\n";
  for (int fd : fds) sendRaw(fd, req);
  int answered = 0;
  for (int fd : fds) {
    if (readAll(fd).rfind("HTTP/1.1 200", 0) == 0) answered++;
    ::close(fd);
  }
  double burstMs = duration<double, std::milli>(steady_clock::now() - t0).count();
  std::printf("burst of 300 connections: %d answered 200 in %.0f ms (goal: all within 1000 ms)\n", answered, burstMs);
}
