/*
 * Performs one blocking HTTP transfer per runTransfer call, on a libcurl easy handle borrowed from
 * a pool or made for that call alone. Options are set afresh, then curl_easy_perform drives
 * callbacks that feed the caller's sink and note in a stack-held Xfer why a transfer was cut
 * short; runTransfer turns those notes into the result's error. DNS answers and TLS sessions pass
 * between handles through one lock-guarded share. Global curl setup must precede the first handle,
 * so runTransfer does it first. Relative addresses are resolved apart from this, without network
 * access.
 */
#include "net/transport.h"

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <vector>

#include "app/waits.h"
#include "base/strings.h"
#include "net/dns.h"
#include "net/http.h"
#include "net/reach.h"
#include "net/tls.h"

namespace {

std::once_flag gGlobalOnce;

// DNS answers and TLS sessions are shared by every thread's handle.
struct Share {
  CURLSH* sh = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

// Built on first use, which C++ makes thread-safe for a local static, and never deleted, so the
// share outlives the pooled handles that refer to it.
Share& share() {
  static Share* s = [] {
    auto* p = new Share;
    p->sh = curl_share_init();
    curl_share_setopt(p->sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(p->sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(p->sh, CURLSHOPT_USERDATA, p);
    curl_share_setopt(
        p->sh, CURLSHOPT_LOCKFUNC,
        +[](CURL*, curl_lock_data d, curl_lock_access, void* u) { static_cast<Share*>(u)->locks[d].lock(); });
    curl_share_setopt(
        p->sh, CURLSHOPT_UNLOCKFUNC,
        +[](CURL*, curl_lock_data d, void* u) { static_cast<Share*>(u)->locks[d].unlock(); });
    return p;
  }();
  return *s;
}

void globalInit() {
  std::call_once(gGlobalOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Easy handles (and the connections they keep open) are reused through a
// pool, not one per thread: a thread_local with a destructor is not safe with
// every C++ runtime (MinGW's frees its storage before running it).
std::mutex gPoolMu;
// A handle is created for the pool only when none is free, so it holds at most as many handles as
// transfers once ran at the same time.
std::vector<CURL*> gPool;

// A fresh handle (its own connection, dropped afterwards) is never pooled.
struct PooledHandle {
  CURL* h = nullptr;
  bool fresh;
  explicit PooledHandle(bool freshConnection) : fresh(freshConnection) {
    if (!fresh) {
      std::lock_guard lk(gPoolMu);
      if (!gPool.empty()) {
        h = gPool.back();
        gPool.pop_back();
      }
    }
    // The reset clears the previous request's options but keeps live connections; without it a
    // range, body or method could leak into the next transfer.
    if (h)
      curl_easy_reset(h);
    else
      h = curl_easy_init();
  }
  ~PooledHandle() {
    if (!h) return;
    if (fresh) {
      curl_easy_cleanup(h);
      return;
    }
    std::lock_guard lk(gPoolMu);
    gPool.push_back(h);
  }
};

// Host and port of url, for the resolve list of the override.
bool hostPort(const std::string& url, std::string& host, std::string& port) {
  CURLU* u = curl_url();
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* h = nullptr;
  char* p = nullptr;
  // Asking for the default port yields one even when url names none, such as 443 for https,
  // because a resolve entry needs a port.
  ok = ok && curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK &&
       curl_url_get(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK;
  if (ok) {
    host = h;
    port = p;
  }
  curl_free(h);
  curl_free(p);
  curl_url_cleanup(u);
  return ok;
}

bool isIPLiteral(const std::string& host) {
  if (host.empty()) return false;
  // curl's URL parser leaves the brackets on an IPv6 host. Otherwise only digits and dots count as
  // an address, so one letter makes it a name.
  if (host.front() == '[') return true;
  for (char c : host)
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Points curl at the override's answer for url's host. Returns the list to
// free after the transfer (null when no override applies).
curl_slist* applyResolveOverride(CURL* h, const std::string& url, std::string* error) {
  // A null return covers two cases that the caller tells apart by error: left empty, curl resolves
  // the name itself; filled, the override failed and the transfer must not run.
  if (dnsOverrideServer().empty()) return nullptr;
  std::string host, port;
  if (!hostPort(url, host, port) || isIPLiteral(host) || host == "localhost") return nullptr;
  std::string err;
  auto addr = resolveWithOverride(host, &err);
  if (!addr) return nullptr;
  if (addr->empty()) {
    *error = err;
    return nullptr;
  }
  std::string entry = host + ":" + port + ":" + *addr;
  curl_slist* list = curl_slist_append(nullptr, entry.c_str());
  curl_easy_setopt(h, CURLOPT_RESOLVE, list);
  return list;
}

// Runs right after the handle's reset and before runTransfer applies the caller's options, since a
// later FOLLOWLOCATION setting replaces the one made here.
void commonOptions(CURL* h, const std::string& url, const char* userAgent, long totalTimeoutMs, long connectMs) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Outside addresses (descriptors, modpacks) must not reach file:// or
  // other schemes, neither directly nor through a redirect.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 60L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  // Bigger reads mean fewer callbacks and writes per file; every worker
  // thread keeps one such buffer for as long as it runs.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024);
  if (totalTimeoutMs > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, totalTimeoutMs);
  if (curlSharesOpenSSL()) {
    // One shared store for every connection: a blob would be copied for
    // every request and parsed for every connection.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(
        h, CURLOPT_SSL_CTX_FUNCTION, +[](CURL*, void* ctx, void*) {
          installTrustStore(ctx);
          return CURLE_OK;
        });
  } else {
    // NOCOPY makes curl keep only the pointer, so the text must outlive the transfer; the pool
    // string is built once and kept. An empty pool leaves curl's default roots in place.
    static const std::string& pem = trustPoolPEM();
    curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
    if (!pem.empty()) curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(h, CURLOPT_SHARE, share().sh);
}

// State of one transfer, shared between runTransfer and its callbacks. curl calls them on the
// thread inside curl_easy_perform, so plain fields need no lock; abort is atomic because another
// thread may raise it.
struct Xfer {
  long headerMs = 0;
  long stallMs = 0;
  long status = 0;
  bool headersDone = false;
  bool headerTimedOut = false;
  bool stalled = false;
  std::chrono::steady_clock::time_point waitingSince, lastBytes;
  curl_off_t lastNow = 0;
  const BodySink* sink = nullptr;
  std::string sinkError;
  const std::atomic<bool>* abort = nullptr;
  bool aborted = false;
  CURL* handle = nullptr;
  const AddressPolicy* reach = nullptr;
  std::string refusal;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Before each request is sent, on the connection it will use (new or kept,
// after every redirect): the address must pass the reach policy.
int onConnected(void* user, char* primaryIP, char*, int primaryPort, int) {
  auto* x = static_cast<Xfer*>(user);
  char* url = nullptr;
  curl_easy_getinfo(x->handle, CURLINFO_EFFECTIVE_URL, &url);
  Status st = x->reach->admitsConnection(primaryIP ? primaryIP : "", primaryPort, url ? url : "");
  if (st.ok()) return CURL_PREREQFUNC_OK;
  x->refusal = st.msg();
  return CURL_PREREQFUNC_ABORT;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Xfer*>(user);
  std::string_view line(data, size * n);
  if (startsWith(line, "HTTP/")) {
    auto sp = line.find(' ');
    // The code is the three characters after the first blank: "HTTP/1.1 404 Not Found" gives 404.
    // Clearing the headers here is what drops those of an interim reply or a followed redirect.
    x->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    x->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    // Kept for the callers that read a header or two; a reply sending
    // thousands keeps only the first.
    if (x->headers.size() < 64)
      x->headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
  } else if (line == "\r\n" || line == "\n") {
    // Interim replies and followed redirects start a new wait for headers.
    if (x->status < 200 || (x->status >= 300 && x->status < 400)) {
      // After a 302, a slow second server thus gets the full header wait again, not what the first
      // reply left over.
      x->waitingSince = std::chrono::steady_clock::now();
    } else {
      x->headersDone = true;
      x->lastBytes = std::chrono::steady_clock::now();
    }
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Xfer*>(user);
  size_t len = size * n;
  // A sink that returns false makes curl end the transfer with a write error; its reason stays in
  // sinkError for runTransfer to report.
  if (x->sink && !(*x->sink)(x->status, data, len, &x->sinkError)) return CURL_WRITEFUNC_ERROR;
  return len;
}

// curl calls this during the transfer, roughly once a second when idle, so limits are noticed with
// that much delay. Returning nonzero ends the transfer, and the flag set just before tells
// runTransfer the cause.
int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* x = static_cast<Xfer*>(user);
  if (x->abort && x->abort->load()) {
    x->aborted = true;
    return 1;
  }
  auto now = std::chrono::steady_clock::now();
  auto ms = [&](auto since) { return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count(); };
  if (!x->headersDone) {
    if (x->headerMs > 0 && ms(x->waitingSince) > x->headerMs) {
      x->headerTimedOut = true;
      return 1;
    }
    return 0;
  }
  // A changed byte count restarts the stall clock. With stallMs at 30000, a silence of 29 seconds
  // passes and one of 31 ends the transfer; zero turns the check off.
  if (dlnow != x->lastNow) {
    x->lastNow = dlnow;
    x->lastBytes = now;
  } else if (x->stallMs > 0 && ms(x->lastBytes) > x->stallMs) {
    x->stalled = true;
    return 1;
  }
  return 0;
}

}  // namespace

TransferResult runTransfer(const std::string& url, const TransferOptions& opt, const BodySink& sink) {
  globalInit();
  TransferResult r;
  if (opt.reach) {
    // A refusal here costs no handle and no traffic; onConnected checks again with the real IP
    // address, known only once connected.
    if (Status st = opt.reach->admitsURL(url); !st.ok()) {
      r.refused = true;
      r.error = st.msg();
      return r;
    }
  }
  PooledHandle pooled(opt.freshConnection);
  CURL* h = pooled.h;
  if (!h) {
    r.error = "curl_easy_init failed";
    return r;
  }
  Waits t = waits();
  commonOptions(h, url, opt.userAgent, opt.totalTimeoutMs, t.connectMs);
  curl_slist* headers = nullptr;
  bool ownAccept = false;
  for (const auto& line : opt.headers) {
    headers = curl_slist_append(headers, line.c_str());
    ownAccept = ownAccept || startsWith(toLowerAscii(line), "accept:");
  }
  if (!ownAccept) headers = curl_slist_append(headers, "Accept: */*");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (!opt.range.empty()) curl_easy_setopt(h, CURLOPT_RANGE, opt.range.c_str());
  if (opt.body) {
    // The explicit size lets the body contain zero bytes. curl does not copy the body, so the
    // caller's string must stay unchanged until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(opt.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, opt.body->data());
  }
  if (!opt.method.empty()) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, opt.method.c_str());
  if (!opt.followRedirects) curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (opt.direct) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");

  Xfer x;
  x.headerMs = t.headerMs;
  x.stallMs = t.stallMs;
  x.waitingSince = std::chrono::steady_clock::now();
  x.sink = &sink;
  x.abort = opt.abort;
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  // curl leaves progress calls off by default; without this line abort, the header limit and the
  // stall limit would never be checked.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  if (opt.reach) {
    x.handle = h;
    x.reach = opt.reach;
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onConnected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &x);
  }

  std::string dnsError;
  curl_slist* resolve = applyResolveOverride(h, url, &dnsError);
  CURLcode rc = CURLE_OK;
  if (!dnsError.empty()) {
    r.error = dnsError;
    rc = CURLE_COULDNT_RESOLVE_HOST;
  } else {
    rc = curl_easy_perform(h);
  }
  curl_slist_free_all(headers);
  if (resolve) {
    curl_easy_setopt(h, CURLOPT_RESOLVE, nullptr);
    curl_slist_free_all(resolve);
  }
  // The handle outlives this frame: drop pointers to it.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  if (opt.body) curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
  if (opt.reach) {
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, nullptr);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, nullptr);
  }

  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  r.status = code ? code : x.status;
  r.headers = std::move(x.headers);
  // Success means the exchange completed, whatever the HTTP status: a 404 also sets transportOk,
  // and judging status is left to the caller.
  if (rc == CURLE_OK) {
    r.transportOk = true;
    return r;
  }
  if (!dnsError.empty()) return r;
  r.malformed = rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL;
  // Causes noted by the callbacks come before curl's own text, which would only say that a
  // callback stopped the transfer.
  r.refused = !x.refusal.empty();
  if (r.refused)
    r.error = x.refusal;
  else if (x.aborted)
    r.error = "cancelled";
  else if (x.headerTimedOut)
    r.error = "timeout awaiting response headers";
  else if (x.stalled)
    r.error = "download stalled: no data received";
  else if (!x.sinkError.empty())
    r.error = x.sinkError;
  else
    r.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  return r;
}

void initTransport() { globalInit(); }

std::string resolveURL(const std::string& base, const std::string& ref) {
  CURLU* r = curl_url();
  // With no base set, only an address with its own scheme parses, which marks ref as absolute; the
  // flag admits schemes curl cannot transfer.
  bool absolute = curl_url_set(r, CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  curl_url_cleanup(r);
  if (absolute) return ref;
  CURLU* u = curl_url();
  std::string out = ref;
  // Setting a relative address on a handle that already holds one resolves it against the first:
  // "z.jar" against the base path "/x/y.json" gives "/x/z.jar".
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK && s) out = s;
    curl_free(s);
  }
  curl_url_cleanup(u);
  return out;
}
