/*
 * Probes a local port for a running launcher and words the hand-over message.
 */
#include "wiring/startup.h"

#include "app/identity.h"
#include "base/strings.h"
#include "net/http.h"

bool instanceAlive(int port) {
  ServiceCall call;
  call.url = strf("http://127.0.0.1:%d/api/ping", port);
  call.timeoutMs = 800;
  call.direct = true;
  auto reply = callService(call);
  // A failed call has no status to read, so ok() is tested first.
  return reply.ok() && reply->status == 200;
}

std::string handOverLine(const std::string& url, bool windowOpened) {
  if (windowOpened) return strf("%s 已在运行，已请它显示窗口：%s", kAppName, url.c_str());
  return strf("%s 已在运行：%s", kAppName, url.c_str());
}
