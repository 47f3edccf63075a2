#include "account/player.h"

#include <openssl/evp.h>

#include "base/strings.h"

std::string sanitizePlayerName(const std::string& name) {
  std::string out;
  // Bytes of multi-byte UTF-8 characters are all >= 0x80, so dropping every
  // byte outside the ASCII set drops whole characters.
  for (unsigned char c : name) {
    if (out.size() == 16) break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
      out.push_back(static_cast<char>(c));
  }
  if (out.empty()) return "Player";
  while (out.size() < 3) out.push_back(out.back());
  return out;
}

std::string offlineUUID(const std::string& name) {
  std::string input = "OfflinePlayer:" + name;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest, &len, EVP_md5(), nullptr);
  std::string hex = hexLower(digest, len);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}
