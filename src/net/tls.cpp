#include "net/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <future>
#include <mutex>
#include <set>

#include "base/embedded.h"
#include "platform/os.h"

namespace {

// Appends every certificate of pem that parses; duplicates are skipped.
void appendCerts(std::string_view pem, std::string& out, std::set<std::string>& seen) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!in) return;
  for (;;) {
    X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    if (!cert) break;
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    if (len > 0) {
      std::string key(reinterpret_cast<char*>(der), static_cast<size_t>(len));
      if (seen.insert(key).second) {
        BIO* outBio = BIO_new(BIO_s_mem());
        if (outBio && PEM_write_bio_X509(outBio, cert)) {
          char* data = nullptr;
          long n = BIO_get_mem_data(outBio, &data);
          out.append(data, static_cast<size_t>(n));
        }
        BIO_free(outBio);
      }
      OPENSSL_free(der);
    }
    X509_free(cert);
  }
  ERR_clear_error();
  BIO_free(in);
}

std::once_flag gOnce;
std::shared_future<std::string> gPool;

void startBuild() {
  std::call_once(gOnce, [] { gPool = std::async(std::launch::async, buildCAPool).share(); });
}

}  // namespace

std::string buildCAPool() {
  std::string out;
  std::set<std::string> seen;
  for (const auto& pem : systemRootCertsPEM()) appendCerts(pem, out, seen);
  for (const auto& bundle : embeddedRootBundles()) appendCerts(bundle.data, out, seen);
  return out;
}

// Parsing a few hundred certificates takes a noticeable part of start-up, so
// the pool is built beside it; the first TLS connection waits for it.
void applyCAPool() { startBuild(); }

const std::string& trustPoolPEM() {
  startBuild();
  return gPool.get();
}
