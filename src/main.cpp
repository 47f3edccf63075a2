// Start-up: command line, trust set, pending swap, name resolution,
// self-tests, data directory, App, settings, port, server, jobs, window.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "account/account.h"
#include "app/app.h"
#include "app/identity.h"
#include "app/log.h"
#include "base/files.h"
#include "base/strings.h"
#include "diag/selftest.h"
#include "java/download.h"
#include "net/dns.h"
#include "net/tls.h"
#include "net/transport.h"
#include "platform/os.h"
#include "update/swap.h"
#include "wiring/cmdline.h"
#include "wiring/jobs.h"
#include "wiring/routes.h"
#include "wiring/server.h"
#include "wiring/startup.h"

int main(int argc, char** argv) {
  // A bad command line ends before any work starts.
  std::vector<std::string> args(argv + 1, argv + argc);
  CmdParse parsed = parseCmdLine(args);
  if (!parsed.ok) {
    if (!parsed.error.empty()) std::fprintf(stderr, "%s\n", parsed.error.c_str());
    std::fputs(usageText(argc > 0 ? argv[0] : "tovra").c_str(), stderr);
    return parsed.help ? 0 : 2;
  }
  const CmdLine& cmd = parsed.cmd;

  tuneAllocator();
  initTransport();
  applyCAPool();
  swapNewBinary(argc > 0 ? argv[0] : nullptr);

  if (std::string dns = dnsServerFromEnv(getEnv("TOVRA_DNS")); !dns.empty()) installDnsOverride(dns);

  if (cmd.selftest) return runSelfTest();
  if (!cmd.testNatives.empty()) return runNativesTest(cmd.testNatives);

  std::string dataDir = resolveDataDir();
  static App app(dataDir);
  (void)makeDirs(dataDir);
  publishApp(&app);
  app.loadSettings();
  loadAccount(app);
  startBundledJavaJob(app, [](App& a) { preinstallBundledJava(a, exeDir()); });

  static HttpServer server;
  int port = cmd.port;
  if (!server.bind("127.0.0.1", port)) {
    if (instanceAlive(port)) {
      std::string running = strf("http://127.0.0.1:%d/", port);
      if (!cmd.headless) openWindow(running, joinPath(dataDir, "window"));
      std::puts(handOverLine(running, !cmd.headless).c_str());
      // Jobs already run on detached threads over the static App: end here
      // without destroying what they use.
      std::fflush(stdout);
      std::_Exit(0);
    }
    bool bound = false;
    for (int p = cmd.port + 1; p <= std::min(cmd.port + 39, kMaxPort) && !bound; p++) {
      if (server.bind("127.0.0.1", p)) {
        port = p;
        bound = true;
      }
    }
    if (!bound) {
      std::puts("无法监听本地端口");
      std::fflush(stdout);
      std::_Exit(0);
    }
  }
  app.port = port;
  app.tidyAfterLastRun();
  std::string url = strf("http://127.0.0.1:%d/", port);
  std::string started = strf("%s v%s 启动，服务地址 %s", kAppName, kAppVersion, url.c_str());
  logf("%s", started.c_str());
  // The log file is not where a person looks first: the address goes to the terminal too.
  std::puts(started.c_str());
  std::fflush(stdout);

  static Router router = buildRouter(app, joinPath(exeDir(), "web"));
  server.setAdmission([port](const HttpRequest& req) { return admitRequest(req, port); });
  server.setHandler([](const HttpRequest& req, HttpResponse& res) { router.dispatch(req, res); });
  server.setBodyLimit([](const std::string& path) { return router.bodyLimit(path); });
  server.setSpoolDir(app.DataDir);
  std::thread([] {
    if (!server.serve()) logf("服务结束：%s", "listener closed");
  }).detach();

  startTimedJobs(app);

  if (cmd.headless) {
    if (!cmd.open.empty()) openPath(cmd.open);
  } else {
    openWindow(url, joinPath(dataDir, "window"));
  }
  std::fflush(stdout);
  parkForever();
}
