#pragma once
// The user database: one SQLite file in WAL mode, every statement prepared
// once at open and run under one lock (statements are microseconds; the slow
// password work happens outside it).
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"

namespace accountsrv {

struct UserRow {
  int64_t id = 0;
  std::string name;
  std::string uuid;
  std::string passwordHash;
  std::string email;
  int64_t regTime = 0;  // Unix seconds
};

// A token as stored: the digest, never the token itself.
struct TokenGrant {
  std::string digest;
  int64_t created = 0;
  int64_t expires = 0;
};

class Store {
 public:
  // Opens (creating the file and schema on first start) the database at path.
  static Result<std::unique_ptr<Store>> open(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Adds the user and its first token in one transaction; nullopt when the
  // name (compared without regard to letter case) is taken.
  Result<std::optional<UserRow>> addUser(const UserRow& user, const TokenGrant& token);
  // The user of that name, letter case ignored.
  Result<std::optional<UserRow>> findUser(const std::string& name);
  // Revokes every token of the user and grants the new one, atomically.
  Status replaceTokens(int64_t userId, const TokenGrant& token);
  // The user a live token belongs to; an expired one is deleted on sight.
  Result<std::optional<UserRow>> userForToken(const std::string& digest, int64_t now);
  Status recordHeartbeat(int64_t userId, int64_t now, const std::string& clientVersion);
  Result<int64_t> userCount();
  Result<int64_t> activeSince(int64_t since);
  // Drops every expired token (run at start and now and then).
  Status purgeExpired(int64_t now);

 private:
  class Stmt;
  explicit Store(sqlite3* db);
  Status prepareAll();
  Status exec(const char* sql);
  Status insertToken(int64_t userId, const TokenGrant& token);

  std::mutex mu_;  // guards db_ and every statement below
  sqlite3* db_;
  std::unique_ptr<Stmt> insertUser_, findUser_, deleteTokens_, insertToken_, tokenUser_, deleteToken_, heartbeat_,
      countUsers_, countActive_, purge_;
};

}  // namespace accountsrv
