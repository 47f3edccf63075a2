// Switching accounts (no renewal due: offline and Microsoft accounts whose
// tokens are far from expiry) and /api/state with 20 accounts listed, each
// against /api/ping in the same run (the baseline), and /api/state with one
// account for comparison. Median and p99 of each, and their ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "account/account.h"
#include "fakeworld/accounts.h"
#include "figures.h"
#include "support/launcher.h"

using namespace std::chrono;
using testsupport::Launcher;
using testsupport::LauncherOptions;

namespace {

// n accounts, every other one a Microsoft account owning the game.
std::vector<AccountEntry> accounts(int n) {
  std::vector<AccountEntry> out;
  for (int i = 0; i < n; i++) {
    AccountInfo a;
    a.Name = "Player" + std::to_string(i);
    if (i % 2) {
      a.Mode = AccountMode::Microsoft;
      a.UUID = "069a79f4-44e9-4726-a5be-fca90e38a" + std::to_string(100 + i);
      a.Token = "mc-access-token-" + std::to_string(i);
      a.RefreshToken = "ms-refresh-token-" + std::to_string(i);
      a.XUID = "uhs-" + std::to_string(i);
      a.ExpiresAt = 4102444800;
      a.JavaOwned = a.Online = true;
    } else {
      a.Token = "offline";
    }
    out.push_back(AccountEntry{"acct" + std::to_string(i), a});
  }
  return out;
}

// A launcher whose data folder already lists n accounts, the first current.
std::unique_ptr<Launcher> launcherWith(const fakeworld::World& world, int n) {
  LauncherOptions o;
  for (const auto& name : fakeworld::accountServiceVariables()) o.env[name] = world.baseURL();
  auto l = std::make_unique<Launcher>(o);
  std::string data = l->dataDir().string();
  auto list = accounts(n);
  if (!writeAccountsFile(data, data + "/accounts.json", list).ok() ||
      !writeAccountFile(data, data + "/account.json", list[0].info).ok() || !l->start())
    return nullptr;
  return l;
}

std::vector<double> timed(int rounds, const std::function<httplib::Result(int)>& req) {
  std::vector<double> out;
  for (int i = 0; i < rounds; i++) {
    auto t0 = steady_clock::now();
    auto r = req(i);
    out.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    if (!r || r->status != 200) std::fprintf(stderr, "request %d failed\n", i);
  }
  return out;
}

void print(const char* what, Figures f, Figures base) {
  std::printf("  %-34s median %7.3f ms  p99 %7.3f ms  ratio to ping: median %.2fx  p99 %.2fx\n", what, f.median, f.p99,
              f.median / base.median, f.p99 / base.p99);
}

}  // namespace

int main() {
  fakeworld::World world;
  if (!world.start()) return 1;
  const int kRounds = 2000, kSwitches = 400;
  std::printf("accounts: switching (no renewal due) and /api/state, against /api/ping of the same launcher\n");
  Figures stateOne{};
  for (int n : {1, 20}) {
    auto l = launcherWith(world, n);
    if (!l) return 1;
    httplib::Client c("127.0.0.1", l->port());
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);  // a POST goes out as two writes: no wait for the first one's acknowledgement
    Figures ping = figures(timed(kRounds, [&](int) { return c.Get("/api/ping"); }));
    Figures state = figures(timed(kRounds, [&](int) { return c.Get("/api/state"); }));
    std::printf("%d account%s listed\n", n, n == 1 ? "" : "s");
    print("/api/ping (baseline)", ping, ping);
    print("/api/state", state, ping);
    if (n == 1) {
      stateOne = state;
    } else {
      std::printf("  /api/state with 20 accounts against 1: median %.2fx\n", state.median / stateOne.median);
      Figures sw = figures(timed(kSwitches, [&](int i) {
        std::string body = "{\"id\": \"acct" + std::to_string((i % (n - 1)) + 1) + "\"}";
        return c.Post("/api/accounts/switch", body, "application/json");
      }));
      print("/api/accounts/switch", sw, ping);
    }
    l->stop();
    testsupport::fs::remove_all(l->base());
  }
  return 0;
}
