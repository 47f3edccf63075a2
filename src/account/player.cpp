#include "account/player.h"

#include "base/digest.h"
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

std::string offlineUUID(const std::string& name) { return formatUUID(md5Hex("OfflinePlayer:" + name)); }
