// The server under a page-like load, against one quiet client of the same run:
//  - 50 clients polling /api/state at 20 Hz plus 10 event-stream subscribers
//    for --seconds N (30 by default): p50/p99, errors, the launcher's RSS and
//    threads; an event broadcast every second must reach every subscriber;
//  - a burst of 300 connections opened at once, each asking /api/ping;
//  - a slow-head flood (one client holding as many connections as it can,
//    each with a head it never finishes) while a page-like client polls
//    /api/state at 20 Hz: that client's p50/p99.
// Exits non-zero on errors (a failed or refused request, a stream that missed
// its events or closed, the launcher gone), never on timings.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "support/launcher.h"
#include "support/raw_http.h"

#include <poll.h>

using namespace std::chrono;
using namespace testsupport;

namespace {

// Reads a number from the process's status file in /proc. The field name includes its colon; stol
// skips the blanks after it and stops at the unit, so "VmRSS:  5120 kB" gives 5120. A vanished
// process or an absent field gives -1.
long procField(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  size_t n = std::strlen(field);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, n, field) == 0) return std::stol(line.substr(n));
  return -1;
}

// One client holding up to target connections to port, each with a head it
// never finishes (a header line a second), opening a new one for each the
// server closes or answers, until stop. The most it held at once goes to
// peak, the connections it opened to opened.
void holdSlowHeads(int port, size_t target, const std::atomic<bool>& stop, size_t& peak, long& opened) {
  const std::string start = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  struct Held {
    int fd;
    bool started;
  };
  std::vector<Held> held;
  auto nextLine = steady_clock::now() + seconds(1);
  while (!stop) {
    // At most 100 new ones a round: the flood is bounded, not a busy loop.
    for (int i = 0; i < 100 && held.size() < target; i++) {
      int fd = connectLoopbackAsync(port);
      if (fd < 0) break;
      held.push_back({fd, false});
      opened++;
    }
    std::vector<pollfd> ps;
    for (const auto& h : held) ps.push_back({h.fd, static_cast<short>(POLLIN | (h.started ? 0 : POLLOUT)), 0});
    ::poll(ps.data(), ps.size(), 20);
    bool line = steady_clock::now() >= nextLine;
    if (line) nextLine += seconds(1);
    std::vector<Held> kept;
    for (size_t i = 0; i < held.size(); i++) {
      Held h = held[i];
      short ev = ps[i].revents;
      bool gone = (ev & (POLLIN | POLLHUP | POLLERR)) != 0;  // answered (503, 408) or closed
      if (!gone && !h.started && (ev & POLLOUT)) {
        gone = ::send(h.fd, start.data(), start.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <= 0;
        h.started = true;
      } else if (!gone && h.started && line) {
        gone = ::send(h.fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL | MSG_DONTWAIT) <= 0;
      }
      if (gone) {
        ::close(h.fd);
        continue;
      }
      kept.push_back(h);
    }
    held.swap(kept);
    peak = std::max(peak, held.size());
  }
  for (const auto& h : held) ::close(h.fd);
}

// Asks /api/state every 50 ms from next until end, as a page does (only
// faster); the latency of each goes to latencies. Returns how many failed.
int pollAt20Hz(httplib::Client& c, steady_clock::time_point next, steady_clock::time_point end,
               std::vector<double>& latencies) {
  int failed = 0;
  while (next < end) {
    std::this_thread::sleep_until(next);
    auto asked = steady_clock::now();
    auto r = c.Get("/api/state");
    latencies.push_back(duration<double, std::milli>(steady_clock::now() - asked).count());
    if (!r || r->status != 200) failed++;
    next += milliseconds(50);
  }
  return failed;
}

// Sorts its own copy, so the caller's samples keep their order. With 200 samples, p = 0.99 picks
// index 198; the min keeps p = 1 inside the vector. No samples give 0.
double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// Counts occurrences that do not overlap, since each search resumes behind the last match.
size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int runSeconds = 30;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      runSeconds = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
      return 2;
    }
  }
  if (runSeconds < 1) runSeconds = 1;

  Launcher l;
  if (!l.start()) {
    std::fprintf(stderr, "launcher did not start\n%s", l.output().c_str());
    return 1;
  }
  const std::string host = "Host: 127.0.0.1:" + std::to_string(l.port()) + "\r\n";
  int errors = 0;
  auto fail = [&](const std::string& what) {
    std::fprintf(stderr, "error: %s\n", what.c_str());
    errors++;
  };

  // Baseline: one client alone.
  std::vector<double> quiet;
  {
    auto c = l.client();
    c.set_keep_alive(true);
    int failed = 0;
    for (int i = 0; i < 200; i++) {
      auto t0 = steady_clock::now();
      auto r = c.Get("/api/state");
      quiet.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
      if (!r || r->status != 200) failed++;
    }
    if (failed) fail(std::to_string(failed) + " failed requests of the quiet client");
  }

  std::atomic<bool> stop{false};
  std::vector<std::string> streams(10);
  std::vector<int> closedEarly(streams.size());  // not vector<bool>: one thread writes each
  std::vector<std::thread> subs;
  for (size_t i = 0; i < streams.size(); i++)
    subs.emplace_back([&, i] {
      int fd = connectLoopback(l.port(), 200);
      if (fd < 0 || !sendRaw(fd, "GET /api/events HTTP/1.1\r\n" + host + "\r\n")) {
        closedEarly[i] = 1;
        return;
      }
      char buf[4096];
      while (!stop) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) streams[i].append(buf, static_cast<size_t>(n));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          closedEarly[i] = !stop;
          break;
        }
      }
      ::close(fd);
    });
  std::this_thread::sleep_for(milliseconds(300));

  std::mutex mu;
  std::vector<double> lat;
  std::atomic<int> failedRequests{0};
  std::vector<std::thread> clients;
  long peakThreads = 0, peakRss = 0;
  for (int i = 0; i < 50; i++)
    clients.emplace_back([&, i] {
      auto c = l.client();
      c.set_keep_alive(true);
      std::vector<double> mine;
      auto start = steady_clock::now();
      failedRequests += pollAt20Hz(c, start + milliseconds(i), start + seconds(runSeconds), mine);  // starts spread
      std::lock_guard lk(mu);
      lat.insert(lat.end(), mine.begin(), mine.end());
    });
  // Once a second an update check (towards a closed port) broadcasts an
  // "update" event that every subscriber must receive.
  int broadcasts = 0;
  for (int i = 0; i < runSeconds; i++) {
    std::this_thread::sleep_for(seconds(1));
    auto [st, body] = l.post("/api/update/check");
    if (st == 200)
      broadcasts++;
    else
      failedRequests++;
    peakThreads = std::max(peakThreads, procField(l.pid(), "Threads:"));
    peakRss = std::max(peakRss, procField(l.pid(), "VmRSS:"));
  }
  for (auto& t : clients) t.join();
  std::this_thread::sleep_for(milliseconds(500));  // the last events on their way
  stop = true;
  for (auto& t : subs) t.join();

  if (failedRequests) fail(std::to_string(failedRequests.load()) + " failed or refused requests under load");
  for (size_t i = 0; i < streams.size(); i++) {
    size_t got = countOf(streams[i], "event: update\n");
    if (closedEarly[i]) fail("event stream " + std::to_string(i) + " closed early");
    if (countOf(streams[i], "event: ready\n") != 1 || got < static_cast<size_t>(broadcasts))
      fail("event stream " + std::to_string(i) + " got " + std::to_string(got) + " of " + std::to_string(broadcasts) +
           " update events");
  }

  std::printf("quiet client   /api/state p50 %.2f ms p99 %.2f ms (baseline)\n", pct(quiet, 0.5), pct(quiet, 0.99));
  std::printf(
      "50x20 Hz + 10 streams, %d s: %zu requests, failed %d, p50 %.2f ms p99 %.2f ms (p99 ratio %.1f; goal < 50 ms)\n",
      runSeconds, lat.size(), failedRequests.load(), pct(lat, 0.5), pct(lat, 0.99),
      pct(lat, 0.99) / std::max(0.01, pct(quiet, 0.99)));
  std::printf("event streams: %d broadcasts, each sent to %zu subscribers\n", broadcasts, streams.size());
  std::printf("launcher during the load: RSS %ld KiB, threads %ld\n", peakRss, peakThreads);

  // Burst: 300 connections at once.
  constexpr int kBurst = 300;
  std::vector<int> fds;
  auto t0 = steady_clock::now();
  for (int i = 0; i < kBurst; i++) fds.push_back(connectLoopbackAsync(l.port()));
  std::string req = "GET /api/ping HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  for (int fd : fds)
    if (fd >= 0 && finishConnect(fd, 5000)) sendRaw(fd, req);
  int answered = 0, retried = 0;
  auto deadline = steady_clock::now() + seconds(30);
  for (int fd : fds) {
    if (fd < 0) continue;
    setRecvTimeout(fd, static_cast<int>(duration_cast<milliseconds>(deadline - steady_clock::now()).count()));
    if (readAll(fd).rfind("HTTP/1.1 200", 0) == 0) answered++;
    if (retransmits(fd) > 0) retried++;
    ::close(fd);
  }
  double burstMs = duration<double, std::milli>(steady_clock::now() - t0).count();
  std::printf("burst of %d connections: %d answered 200 in %.0f ms, %d retried by TCP (goal: all within 1000 ms)\n",
              kBurst, answered, burstMs, retried);
  if (answered != kBurst) fail(std::to_string(kBurst - answered) + " connections of the burst not answered");

  // Slow heads: the flood holds what it can (more than the server's 512
  // slots) while a page-like client polls and must be served every time.
  {
    const int floodSeconds = std::min(runSeconds, 10);
    std::atomic<bool> floodStop{false};
    size_t floodPeak = 0;
    long floodOpened = 0;
    std::thread flood([&] { holdSlowHeads(l.port(), 1000, floodStop, floodPeak, floodOpened); });
    std::this_thread::sleep_for(seconds(1));  // let it take the slots
    auto c = l.client();
    c.set_keep_alive(true);
    std::vector<double> polls;
    auto start = steady_clock::now();
    int failed = pollAt20Hz(c, start, start + seconds(floodSeconds), polls);
    long threads = procField(l.pid(), "Threads:");
    floodStop = true;
    flood.join();
    std::printf(
        "slow-head flood, %d s: held up to %zu connections (%ld opened); a 20 Hz client: %zu polls, failed %d, "
        "p50 %.2f ms p99 %.2f ms (goal < 50 ms); launcher threads %ld\n",
        floodSeconds, floodPeak, floodOpened, polls.size(), failed, pct(polls, 0.5), pct(polls, 0.99), threads);
    if (failed) fail(std::to_string(failed) + " polls of the client beside the slow-head flood failed");
  }

  if (l.exited()) fail("the launcher ended during the load");
  if (errors) std::fprintf(stderr, "load test: %d errors\n", errors);
  return errors ? 1 : 0;
}
