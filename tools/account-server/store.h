#pragma once
// Where users, tokens and sign-in counters live: one interface, two engines.
// SQLite (a file on this machine) is the default; PostgreSQL serves several
// instances at once. Every time the store keeps or compares (registration,
// token expiry, last heartbeat, counters) is read from the database's clock,
// so instances whose clocks disagree still agree on what has expired.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace accountsrv {

struct UserRow {
  int64_t id = 0;
  std::string name;
  std::string uuid;
  std::string passwordHash;
  std::string email;
  int64_t regTime = 0;  // Unix seconds, set by the store
};

// A token to store: its digest, never the token itself, and how long it
// lasts from the database's now.
struct TokenGrant {
  std::string digest;
  int64_t lifetimeSec = 0;
};

// A named counter of the rate limits, kept in the database so that every
// instance sees the same one. Times are the database's Unix seconds.
struct Counter {
  int64_t count = 0;
  int64_t locks = 0;
  int64_t lockedUntil = 0;
  int64_t last = 0;
  int64_t busyUntil = 0;
  int64_t knownUntil = 0;    // a place known to a name until then
  int64_t spentUntilMs = 0;  // a bucket: when every unit taken is back (ms)
  bool operator==(const Counter&) const = default;
};

// One numbered step of the schema, recorded in the database once applied.
struct Migration {
  int version = 0;
  std::string name;
  std::string sql;
};

struct StoreOptions {
  // Connections one instance holds at most (PostgreSQL; SQLite uses one).
  int connections = 8;
  // Steps applied after the built-in ones (tests of the migration runner).
  std::vector<Migration> extraMigrations;
};

class Store {
 public:
  virtual ~Store() = default;

  // Adds the user and its first token in one transaction; nullopt when the
  // name (compared without regard to letter case) is taken.
  virtual Result<std::optional<UserRow>> addUser(const UserRow& user, const TokenGrant& token) = 0;
  // The user of that name, letter case ignored.
  virtual Result<std::optional<UserRow>> findUser(const std::string& name) = 0;
  // Revokes every token of the user and grants the new one, atomically.
  virtual Status replaceTokens(int64_t userId, const TokenGrant& token) = 0;
  // The user a live (unexpired) token belongs to.
  virtual Result<std::optional<UserRow>> userForToken(const std::string& digest) = 0;
  // Deletes the token (signing out); none such is no error.
  virtual Status revokeToken(const std::string& digest) = 0;
  virtual Status recordHeartbeat(int64_t userId, const std::string& clientVersion) = 0;
  virtual Result<int64_t> userCount() = 0;
  // Users whose last heartbeat is at most `seconds` old.
  virtual Result<int64_t> activeWithin(int64_t seconds) = 0;
  // Drops expired tokens, and counters untouched for `idleCounterSec` past
  // the last of their times.
  virtual Status purgeExpired(int64_t idleCounterSec) = 0;

  // Runs `update` on the counters of `keys` (zero for a new key) inside one
  // transaction that holds them against every other instance, with the
  // database's now, and saves what it leaves in them.
  using CounterUpdate = std::function<void(std::vector<Counter>& counters, int64_t now)>;
  virtual Status updateCounters(const std::vector<std::string>& keys, const CounterUpdate& update) = 0;

  // A round trip to the database (health checks).
  virtual Status ping() = 0;
  // Connections to the database open now.
  virtual int openConnections() = 0;
};

// Opens the store `location` names: a postgresql:// (or postgres://) URL, or
// a SQLite file as "sqlite:PATH" or a bare path. Applies the migrations the
// database lacks, all in one transaction under a lock, before returning.
Result<std::unique_ptr<Store>> openStore(const std::string& location, const StoreOptions& options = {});

// The location for logs: a URL without its password.
std::string describeLocation(const std::string& location);

// Which engine a location selects.
bool isPostgresLocation(const std::string& location);

// The steps from `all` a database at `applied` still needs, in order; an
// error when the database is newer than every step known here.
Result<std::vector<Migration>> pendingMigrations(const std::vector<Migration>& all, int applied);

}  // namespace accountsrv
