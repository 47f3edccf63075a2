/*
 * Probes a loopback port over HTTP to learn whether a copy already answers there, and words the
 * line that a second start prints.
 */
#include "wiring/startup.h"

#include <curl/curl.h>

#include "app/identity.h"
#include "base/strings.h"

// Without a write callback libcurl would print the body on standard output; returning less than
// the full byte count would abort the transfer.
static size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

bool instanceAlive(int port) {
  CURL* c = curl_easy_init();
  if (!c) return false;
  std::string url = strf("http://127.0.0.1:%d/api/ping", port);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 800L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Keeps a proxy set in the environment from receiving this loopback request.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  long status = 0;
  bool alive = curl_easy_perform(c) == CURLE_OK && curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
               status == 200;
  curl_easy_cleanup(c);
  return alive;
}

std::string handOverLine(const std::string& url, bool windowOpened) {
  if (windowOpened) return strf("%s 已在运行，已请它显示窗口：%s", kAppName, url.c_str());
  return strf("%s 已在运行：%s", kAppName, url.c_str());
}
