// Launcher core figures, each against a baseline measured in the same run:
//  - /api/state latency with a 50,000-file game directory vs /api/ping
//  - idle resident memory and process start to the first /api/ping answer
//  - event fan-out: 10 subscribers, a producer logging 20,000 lines/s
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "app/log.h"
#include "support/launcher.h"

using namespace std::chrono;
using testsupport::Launcher;
using testsupport::LauncherOptions;

// Takes three separate sets of figures one after another and prints them. The first two start a
// launcher process and time it from outside, over HTTP for latency and through /proc for memory;
// the third starts no launcher and drives the log and its subscribers inside this process. Each
// part builds its own data and tidies up before the next begins, so load from one does not run
// into another. The targets are only printed beside the results: a launcher that fails to start
// gives exit code 1, a missed target does not.
static double medianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One keep-alive client serves all n requests, so the cost of connecting falls on the first sample
// and the median hides it. A failed request is reported but its time still counts. n must be at
// least 1, because the median indexes into the samples.
static double timeGets(const Launcher& l, const char* path, int n) {
  httplib::Client c("127.0.0.1", l.port());
  c.set_keep_alive(true);
  std::vector<double> samples;
  for (int i = 0; i < n; i++) {
    auto t0 = steady_clock::now();
    auto r = c.Get(path);
    samples.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    if (!r || r->status != 200) std::fprintf(stderr, "request %s failed\n", path);
  }
  return medianMs(samples);
}

// Reads the kernel's own figure from a line such as "VmRSS:   15360 kB": stol skips the blanks
// after the colon and stops at the unit, giving 15360. The result is -1 when the process is gone
// or the line is absent.
static long rssKB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int main() {
  // 1. State vs ping with 50,000 files in the game directory.
  auto base = testsupport::makeTempDir("bench-core");
  auto game = base / "刷TOVRA" / "minecraft" / "assets" / "objects";
  // The directories come first because an ofstream does not create missing parents. Two hex digits
  // and the terminator fill dir exactly, from "00" to "ff".
  for (int d = 0; d < 256; d++) {
    char dir[3];
    std::snprintf(dir, sizeof dir, "%02x", d);
    std::filesystem::create_directories(game / dir);
  }
  // 50,000 is 195 times 256 plus 80, so directories 00 to 4f get 196 files and the others 195.
  for (int i = 0; i < 50000; i++) {
    char dir[3];
    std::snprintf(dir, sizeof dir, "%02x", i % 256);
    std::ofstream(game / dir / std::to_string(i)) << "x";
  }
  {
    LauncherOptions o;
    o.base = base;
    auto t0 = steady_clock::now();
    // The launcher lives inside this block so that it is gone before the tree under base is
    // removed.
    Launcher l(o);
    if (!l.start()) return 1;
    double startMs = duration<double, std::milli>(steady_clock::now() - t0).count();
    timeGets(l, "/api/state", 3);  // the first call computes the usage figure once
    double ping = timeGets(l, "/api/ping", 300);
    double state = timeGets(l, "/api/state", 300);
    std::printf(
        "state-vs-ping: /api/ping median %.3f ms, /api/state median %.3f ms (50000 files), ratio %.2fx (target <= "
        "3x)\n",
        ping, state, state / ping);
    std::printf("start: process start to first /api/ping answer (with 50000-file game dir) %.1f ms\n", startMs);
  }
  std::filesystem::remove_all(base);

  // 2. Start-up and idle memory on an empty data directory.
  {
    std::vector<double> starts;
    long rss = 0;
    for (int i = 0; i < 5; i++) {
      auto t0 = steady_clock::now();
      Launcher l;
      if (!l.start()) return 1;
      starts.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
      // Only the last of the five runs is measured for memory, after two seconds to settle. Its
      // start time is already stored, so the sleep does not distort the median.
      if (i == 4) {
        std::this_thread::sleep_for(seconds(2));
        rss = rssKB(l.pid());
      }
      std::filesystem::remove_all(l.base());
    }
    std::printf("start: median process start to first /api/ping answer %.1f ms (target < 150 ms)\n", medianMs(starts));
    std::printf("memory: idle resident set %.1f MB (target < 20 MB)\n", rss / 1024.0);
  }

  // 3. Event fan-out in process.
  {
    publishLogTarget("");
    std::vector<std::shared_ptr<Subscriber>> subs;
    std::vector<std::thread> readers;
    std::atomic<bool> stop{false};
    std::vector<long> delivered(10, 0);
    // Everyone subscribes before the first line is logged. After this loop subs no longer changes,
    // so the readers can index it without a lock, and each writes only its own slot of delivered.
    for (int i = 0; i < 10; i++) subs.push_back(subscribe());
    for (int i = 0; i < 10; i++)
      readers.emplace_back([&, i] {
        StreamMessage m;
        while (!stop || subs[i]->pop(m, 0)) {
          if (subs[i]->pop(m, 20)) delivered[i]++;
          // half of the readers are slow clients
          if (i % 2) std::this_thread::sleep_for(microseconds(200));
        }
      });
    const int lines = 40000;  // two seconds at 20,000 lines per second
    double worstUs = 0;
    auto start = steady_clock::now();
    for (int n = 0; n < lines; n++) {
      auto due = start + microseconds(50 * n);
      std::this_thread::sleep_until(due);
      // Taken after the sleep, so the worst case covers the logf call alone and not the wait for
      // its turn.
      auto t0 = steady_clock::now();
      logf("fan-out line %d", n);
      worstUs = std::max(worstUs, duration<double, std::micro>(steady_clock::now() - t0).count());
    }
    // The rate is fixed here, before the grace period below, which would otherwise lower the lines
    // per second.
    double seconds = duration<double>(steady_clock::now() - start).count();
    // Gives the readers time to work through what is still queued before they are told to stop.
    std::this_thread::sleep_for(milliseconds(300));
    stop = true;
    for (auto& t : readers) t.join();
    long total = 0, dropped = 0;
    // The readers have been joined, so the counters are final. Each drop count is read before its
    // subscriber is unsubscribed.
    for (int i = 0; i < 10; i++) {
      total += delivered[i];
      dropped += static_cast<long>(subs[i]->dropped());
      unsubscribe(subs[i]);
    }
    std::printf(
        "fan-out: %d lines in %.2f s (%.0f lines/s), 10 subscribers: delivered %ld, dropped %ld; "
        "slowest logf call %.0f us\n",
        lines, seconds, lines / seconds, total, dropped, worstUs);
  }
  return 0;
}
