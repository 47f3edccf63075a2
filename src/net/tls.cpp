#include "net/tls.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <future>
#include <mutex>
#include <set>

#include "base/embedded.h"
#include "platform/os.h"

namespace {

// Calls each(cert) for every certificate of pem that parses.
template <class F>
void forEachCert(std::string_view pem, F each) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  for (X509* cert; in && (cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr));) {
    each(cert);
    X509_free(cert);
  }
  ERR_clear_error();
  BIO_free(in);
}

// Appends every certificate of pem that parses; duplicates are skipped.
void appendCerts(std::string_view pem, std::string& out, std::set<std::string>& seen) {
  forEachCert(pem, [&](X509* cert) {
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    if (len <= 0) return;
    if (seen.insert(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(len))).second) {
      BIO* outBio = BIO_new(BIO_s_mem());
      if (outBio && PEM_write_bio_X509(outBio, cert)) {
        char* data = nullptr;
        long n = BIO_get_mem_data(outBio, &data);
        out.append(data, static_cast<size_t>(n));
      }
      BIO_free(outBio);
    }
    OPENSSL_free(der);
  });
}

// The system's roots, then the compiled-in ones.
template <class F>
void forEachSource(F each) {
  for (const auto& pem : systemRootCertsPEM()) each(std::string_view(pem));
  for (const auto& bundle : embeddedRootBundles()) each(std::string_view(bundle.data));
}

X509_STORE* buildStore() {
  X509_STORE* st = X509_STORE_new();
  forEachSource([&](std::string_view pem) { forEachCert(pem, [&](X509* cert) { X509_STORE_add_cert(st, cert); }); });
  ERR_clear_error();
  // The flags libcurl sets on the stores it builds itself.
  X509_STORE_set_flags(st, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
  return st;
}

std::once_flag gPoolOnce;
std::shared_future<std::string> gPool;

void startPool() {
  std::call_once(gPoolOnce, [] { gPool = std::async(std::launch::async, buildCAPool).share(); });
}

}  // namespace

std::string buildCAPool() {
  std::string out;
  std::set<std::string> seen;
  forEachSource([&](std::string_view pem) { appendCerts(pem, out, seen); });
  return out;
}

bool curlSharesOpenSSL() {
  static const bool same = [] {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    if (!v || !v->ssl_version || std::strncmp(v->ssl_version, "OpenSSL/", 8) != 0) return false;
    // "OpenSSL/3.0.19" against "OpenSSL 3.0.19 <date>": the same release.
    std::string ours = OpenSSL_version(OPENSSL_VERSION);
    std::string theirs = std::string("OpenSSL ") + (v->ssl_version + 8) + " ";
    return ours.compare(0, theirs.size(), theirs) == 0;
  }();
  return same;
}

// Parsing a few hundred certificates takes a noticeable part of start-up, so
// the PEM pool is built beside it; the first TLS connection waits for it.
// The shared store is built by the first TLS connection itself: a thread
// still parsing when the process ends would race the library's own cleanup.
void applyCAPool() {
  if (!curlSharesOpenSSL()) startPool();
}

const std::string& trustPoolPEM() {
  startPool();
  return gPool.get();
}

void installTrustStore(void* sslCtx) {
  static X509_STORE* store = buildStore();
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), store);
}
