// /api/state against /api/ping (the baseline, same run) while the account
// server does not answer at all: the notice job, its 90-second ticks (made
// 100 ms here) and a sign-in all wait on it. Median and p99 of each, and
// their ratios (target: at most 2).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "fakeworld/accounts.h"
#include "figures.h"
#include "support/launcher.h"

using namespace std::chrono;
using testsupport::Launcher;
using testsupport::LauncherOptions;

int main() {
  fakeworld::World world;
  if (!world.start()) return 1;
  fakeworld::AccountServer server(world);
  fakeworld::Microsoft ms(world);
  for (const char* p : {"/api/launcher/notice", "/api/launcher/login", "/api/launcher/heartbeat", "/api/launcher/me"})
    server.script().hang(p, true);
  ms.script().hang("/oauth20_connect.srf", true);

  LauncherOptions o;
  for (const auto& name : fakeworld::accountServiceVariables()) o.env[name] = world.baseURL();
  o.env["TOVRA_TEST_ACCOUNT_TICK_MS"] = "100";
  Launcher l(o);
  if (!l.start()) return 1;
  // An online account, so every tick also checks it against the silent server.
  std::thread signIn([&] {
    auto c = l.client();
    c.set_read_timeout(60, 0);
    c.Post("/api/account/login", R"({"username": "bob", "password": "secret1"})", "application/json");
  });
  std::thread msStart([&] {
    auto c = l.client();
    c.set_read_timeout(60, 0);
    c.Post("/api/account/microsoft/start", "{}", "application/json");
  });
  while (server.script().arrivals("/api/launcher/notice") == 0 ||
         server.script().arrivals("/api/launcher/login") == 0 || ms.script().arrivals("/oauth20_connect.srf") == 0)
    std::this_thread::sleep_for(milliseconds(10));

  httplib::Client c("127.0.0.1", l.port());
  c.set_keep_alive(true);
  std::vector<double> ping, state;
  const int kRounds = 2000;
  for (int i = 0; i < kRounds; i++) {
    for (auto [path, out] : {std::pair{"/api/ping", &ping}, std::pair{"/api/state", &state}}) {
      auto t0 = steady_clock::now();
      auto r = c.Get(path);
      out->push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
      if (!r || r->status != 200) std::fprintf(stderr, "request %s failed\n", path);
    }
  }
  Figures p = figures(ping), s = figures(state);
  std::printf("account server silent, job ticking every 100 ms, a sign-in and a Microsoft start waiting\n");
  std::printf("  /api/ping   median %.3f ms  p99 %.3f ms  (baseline)\n", p.median, p.p99);
  std::printf("  /api/state  median %.3f ms  p99 %.3f ms\n", s.median, s.p99);
  std::printf("  ratio state/ping: median %.2fx  p99 %.2fx  (target <= 2x)\n", s.median / p.median, s.p99 / p.p99);
  server.script().release();
  ms.script().release();
  signIn.join();
  msStart.join();
  l.stop();
  return 0;
}
