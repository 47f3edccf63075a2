#pragma once
// The one Modrinth client: every request to its API (TOVRA_URL_MODRINTH,
// paths from "/v2/") goes through here. Requests name the launcher in their
// User-Agent; the rate limit the service announces is honoured (a reply
// saying none are left makes the next request wait for the reset, a 429 is
// waited out and tried once more); a 5xx is retried after a back-off; good
// replies are kept in memory for a few minutes. No lock is held while a
// request is under way.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

class App;

// The client's state, an App part: the reply cache and the moment until
// which the service asked to be left alone. mu_ guards both and is held only
// to read or change them.
class ModrinthCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kKeep{5};
  static constexpr size_t kMaxEntries = 256;

  std::optional<Json> find(const std::string& key) const;
  void keep(const std::string& key, const Json& value);
  void clear();
  // Clock::time_point{} when the service set no wait.
  Clock::time_point blockedUntil() const;
  // A later moment than the one set already wins.
  void blockUntil(Clock::time_point t);

 private:
  struct Entry {
    Clock::time_point until;
    Json value;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
  Clock::time_point blockedUntil_{};
};

// GET pathAndQuery ("/v2/search?…") as JSON.
Result<Json> modrinthGet(App& app, const std::string& pathAndQuery);
// POST body to path as JSON.
Result<Json> modrinthPost(App& app, const std::string& path, const Json& body);

// Compact JSON with bytes that are not UTF-8 replaced (a player's text may
// hold them): the one encoding of what is sent.
std::string dumpForModrinth(const Json& v);
// A list of texts as Modrinth reads one in a query ('["a","b"]'), encoded
// for the query.
std::string modrinthQueryList(const std::vector<std::string>& items);
// Whether id can name a Modrinth project, version or slug in a path: 1 to 64
// letters, digits, '-', '_' or '.' (never "." or "..").
bool validModrinthId(const std::string& id);
