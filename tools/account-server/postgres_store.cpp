// The PostgreSQL engine: a pool of libpq connections, each with every
// statement prepared, so that several instances share one database. A
// connection that fails is dropped and made again on a later request, so the
// server recovers by itself when the database comes back.
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <utility>

#include "base/strings.h"
#include "store_engines.h"

namespace accountsrv {

namespace {

// The database's clock, in Unix seconds.
#define NOW "floor(extract(epoch FROM now()))::bigint"

// Held while migrations run, so that instances starting together apply them
// once ("tovra" in ASCII).
constexpr const char* kMigrationLock = "500152870497";

// After a failed connection attempt, requests fail at once for this long
// instead of each waiting on a database that is not there.
constexpr auto kReconnectPause = std::chrono::milliseconds(250);

const std::vector<Migration>& builtinMigrations() {
  static const std::vector<Migration> steps = {
      {1, "users and tokens", R"sql(
CREATE TABLE users(
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  name TEXT NOT NULL,
  uuid TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  email TEXT NOT NULL DEFAULT '',
  reg_time BIGINT NOT NULL,
  last_seen BIGINT NOT NULL DEFAULT 0,
  client_version TEXT NOT NULL DEFAULT '');
CREATE UNIQUE INDEX users_by_name ON users(lower(name));
CREATE INDEX users_by_last_seen ON users(last_seen);
CREATE TABLE tokens(
  digest BYTEA PRIMARY KEY,
  user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created BIGINT NOT NULL,
  expires BIGINT NOT NULL);
CREATE INDEX tokens_by_user ON tokens(user_id);
)sql"},
      {2, "rate counters", R"sql(
CREATE TABLE rate_counters(
  key TEXT PRIMARY KEY,
  count BIGINT NOT NULL DEFAULT 0,
  locks BIGINT NOT NULL DEFAULT 0,
  locked_until BIGINT NOT NULL DEFAULT 0,
  last BIGINT NOT NULL DEFAULT 0,
  busy_until BIGINT NOT NULL DEFAULT 0);
)sql"},
      {3, "known places and buckets", R"sql(
ALTER TABLE rate_counters ADD COLUMN known_until BIGINT NOT NULL DEFAULT 0,
                          ADD COLUMN spent_until_ms BIGINT NOT NULL DEFAULT 0;
)sql"},
  };
  return steps;
}

enum Which {
  kAddUser,
  kFindUser,
  kReplaceTokens,
  kTokenUser,
  kHeartbeat,
  kRevokeToken,
  kCountUsers,
  kCountActive,
  kPurgeTokens,
  kPurgeCounters,
  kLockCounter,
  kSaveCounter,
  kPing,
  kCount
};

#define USER_COLUMNS "id, name, uuid, password_hash, email, reg_time"

// Every statement, by Which; prepared on each connection as "s<index>".
const char* const kStatements[kCount] = {
    // The user and its first token in one statement: a name taken meanwhile
    // by another instance makes it insert nothing.
    "WITH u AS (INSERT INTO users(name, uuid, password_hash, email, reg_time) VALUES($1, $2, $3, $4, " NOW
    ") ON CONFLICT ((lower(name))) DO NOTHING RETURNING " USER_COLUMNS
    "), t AS (INSERT INTO tokens(digest, user_id, created, expires) SELECT $5, id, " NOW ", " NOW
    " + $6 FROM u) SELECT " USER_COLUMNS " FROM u",
    "SELECT " USER_COLUMNS " FROM users WHERE lower(name) = lower($1)",
    "WITH d AS (DELETE FROM tokens WHERE user_id = $1) "
    "INSERT INTO tokens(digest, user_id, created, expires) VALUES($2, $1, " NOW ", " NOW " + $3)",
    "SELECT u.id, u.name, u.uuid, u.password_hash, u.email, u.reg_time "
    "FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.digest = $1 AND t.expires > " NOW,
    "UPDATE users SET last_seen = " NOW ", client_version = $2 WHERE id = $1",
    "DELETE FROM tokens WHERE digest = $1",
    "SELECT count(*) FROM users",
    "SELECT count(*) FROM users WHERE last_seen >= " NOW " - $1",
    "DELETE FROM tokens WHERE expires <= " NOW,
    "DELETE FROM rate_counters WHERE greatest(last, locked_until, busy_until, known_until, spent_until_ms / 1000) + $1 "
    "<= " NOW,
    // Creates the counter if need be and holds its row until the transaction ends.
    "INSERT INTO rate_counters(key) VALUES($1) ON CONFLICT(key) DO UPDATE SET key = EXCLUDED.key "
    "RETURNING count, locks, locked_until, last, busy_until, known_until, spent_until_ms, " NOW,
    "UPDATE rate_counters SET count = $2, locks = $3, locked_until = $4, last = $5, busy_until = $6, "
    "known_until = $7, spent_until_ms = $8 WHERE key = $1",
    "SELECT 1",
};

// libpq's messages run over several lines; a log line wants one.
std::string oneLine(const char* text) {
  std::string s;
  bool space = false;
  for (const char* p = text ? text : ""; *p; p++) {
    bool ws = *p == '\n' || *p == '\r' || *p == '\t' || *p == ' ';
    if (ws) {
      space = !s.empty();
      continue;
    }
    if (space) s += ' ';
    space = false;
    s += *p;
  }
  return s.empty() ? "unknown error" : s;
}

// bytea in its text form.
std::string byteaText(const std::string& bytes) {
  return "\\x" + hexLower(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string statementName(int which) { return "s" + std::to_string(which); }

// A statement's result, freed with it.
class Rows {
 public:
  explicit Rows(PGresult* r) : r_(r, PQclear) {}
  // The error of a failed statement (`what` names it), or none.
  std::optional<Error> failure(PGconn* c, const std::string& what) const {
    auto st = r_ ? PQresultStatus(r_.get()) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return std::nullopt;
    return err(what + ": " + oneLine(r_ ? PQresultErrorMessage(r_.get()) : PQerrorMessage(c)));
  }
  int count() const { return PQntuples(r_.get()); }
  std::string text(int row, int col) const {
    return std::string(PQgetvalue(r_.get(), row, col), static_cast<size_t>(PQgetlength(r_.get(), row, col)));
  }
  int64_t integer(int row, int col) const { return std::strtoll(PQgetvalue(r_.get(), row, col), nullptr, 10); }
  // The columns of USER_COLUMNS, in order.
  UserRow user(int row) const {
    return UserRow{integer(row, 0), text(row, 1), text(row, 2), text(row, 3), text(row, 4), integer(row, 5)};
  }

 private:
  std::unique_ptr<PGresult, void (*)(PGresult*)> r_;
};

// A fixed statement without parameters (transaction control, migrations).
Result<Rows> simple(PGconn* c, const std::string& sql, const std::string& what) {
  Rows rows(PQexec(c, sql.c_str()));
  if (auto e = rows.failure(c, what)) return *e;
  return rows;
}

// A prepared statement with its parameters bound, all in text form.
Result<Rows> prepared(PGconn* c, Which w, const std::vector<std::string>& params, const std::string& what) {
  std::vector<const char*> values;
  for (const auto& p : params) {
    // Text parameters end at a NUL; one inside would cut the value short.
    if (p.find('\0') != std::string::npos) return err(what + ": a value holds a NUL byte");
    values.push_back(p.c_str());
  }
  Rows rows(
      PQexecPrepared(c, statementName(w).c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0));
  if (auto e = rows.failure(c, what)) return *e;
  return rows;
}

// Notices ("already exists, skipping") would go to standard error unformatted.
void dropNotice(void*, const char*) {}

Result<PGconn*> connectTo(const std::string& url) {
  // Later entries override earlier ones: the URL may set its own time-out,
  // but the text encoding is always UTF-8.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", "client_encoding", nullptr};
  const char* values[] = {"5", "tovra-account-server", url.c_str(), "UTF8", nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 1);
  if (!c) return err("out of memory");
  if (PQstatus(c) != CONNECTION_OK) {
    std::string msg = oneLine(PQerrorMessage(c));
    PQfinish(c);
    return err(msg);
  }
  PQsetNoticeProcessor(c, dropNotice, nullptr);
  return c;
}

Status prepareAll(PGconn* c) {
  for (int i = 0; i < kCount; i++) {
    Rows r(PQprepare(c, statementName(i).c_str(), kStatements[i], 0, nullptr));
    if (auto e = r.failure(c, "cannot prepare statement " + std::to_string(i))) return *e;
  }
  return {};
}

// Whether a pooled connection is still usable: a database that restarted
// has closed it, which shows as input waiting.
bool stillGood(PGconn* c) {
  if (PQstatus(c) != CONNECTION_OK) return false;
  pollfd p{PQsocket(c), POLLIN, 0};
  if (::poll(&p, 1, 0) > 0) {
    PQconsumeInput(c);
    while (PGnotify* n = PQnotifies(c)) PQfreemem(n);
  }
  return PQstatus(c) == CONNECTION_OK;
}

Status migrateLocked(PGconn* c, const std::vector<Migration>& all) {
  if (auto r = simple(c, std::string("SELECT pg_advisory_xact_lock(") + kMigrationLock + ")", "cannot lock the schema");
      !r)
    return r.error();
  if (auto r = simple(c,
                      "CREATE TABLE IF NOT EXISTS schema_migrations(version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                      "applied_at TIMESTAMPTZ NOT NULL DEFAULT now())",
                      "cannot record migrations");
      !r)
    return r.error();
  auto applied = simple(c, "SELECT coalesce(max(version), 0) FROM schema_migrations", "cannot read the schema version");
  if (!applied) return applied.error();
  auto pending = pendingMigrations(all, static_cast<int>(applied->integer(0, 0)));
  if (!pending) return pending.error();
  for (const auto& m : pending.value()) {
    std::string label = "migration " + std::to_string(m.version) + " (" + m.name + ") failed";
    if (auto r = simple(c, m.sql, label); !r) return r.error();
    std::string version = std::to_string(m.version);
    const char* values[] = {version.c_str(), m.name.c_str()};
    Rows r(PQexecParams(c, "INSERT INTO schema_migrations(version, name) VALUES($1, $2)", 2, nullptr, values, nullptr,
                        nullptr, 0));
    if (auto e = r.failure(c, "cannot record migration " + version)) return *e;
  }
  if (auto r = simple(c, "COMMIT", "cannot commit the migrations"); !r) return r.error();
  return {};
}

// Applies what the database lacks in one transaction: a step that fails
// leaves the schema as it was.
Status migrate(PGconn* c, const std::vector<Migration>& all) {
  if (auto r = simple(c, "BEGIN", "cannot begin the migrations"); !r) return r.error();
  auto st = migrateLocked(c, all);
  if (!st) Rows(PQexec(c, "ROLLBACK"));
  return st;
}

// Connections made on demand up to a limit; a request waits for a free one.
class Pool {
 public:
  Pool(std::string url, int max) : url_(std::move(url)), max_(std::max(1, max)) {}
  ~Pool() {
    for (PGconn* c : idle_) PQfinish(c);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A connection held by one request; back to the pool when it ends.
  class Lease {
   public:
    Lease(Pool* pool, PGconn* c) : pool_(pool), c_(c) {}
    Lease(Lease&& o) noexcept : pool_(o.pool_), c_(std::exchange(o.c_, nullptr)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (c_) pool_->release(c_);
    }
    PGconn* get() const { return c_; }

   private:
    Pool* pool_;
    PGconn* c_;
  };

  void adopt(PGconn* c) {
    std::lock_guard lock(mu_);
    open_++;
    idle_.push_back(c);
  }

  int open() {
    std::lock_guard lock(mu_);
    return open_;
  }

  Result<Lease> acquire() {
    std::unique_lock lock(mu_);
    for (;;) {
      while (!idle_.empty()) {
        PGconn* c = idle_.back();
        idle_.pop_back();
        if (stillGood(c)) return Lease(this, c);
        PQfinish(c);
        open_--;
      }
      if (open_ < max_) {
        if (std::chrono::steady_clock::now() < pauseUntil_) return err("database unavailable: " + lastError_);
        open_++;
        lock.unlock();
        auto c = connectTo(url_);
        Status prepared = c ? prepareAll(c.value()) : Status(c.error());
        lock.lock();
        if (prepared) return Lease(this, c.value());
        if (c) PQfinish(c.value());
        open_--;
        lastError_ = prepared.msg();
        pauseUntil_ = std::chrono::steady_clock::now() + kReconnectPause;
        cv_.notify_one();
        return err("database unavailable: " + lastError_);
      }
      cv_.wait(lock);
    }
  }

 private:
  void release(PGconn* c) {
    // A statement that failed inside a transaction leaves it open.
    if (PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) != PQTRANS_IDLE) Rows(PQexec(c, "ROLLBACK"));
    bool good = PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) == PQTRANS_IDLE;
    if (!good) PQfinish(c);
    {
      std::lock_guard lock(mu_);
      if (good)
        idle_.push_back(c);
      else
        open_--;
    }
    cv_.notify_one();
  }

  const std::string url_;
  const int max_;
  std::mutex mu_;  // guards what follows
  std::condition_variable cv_;
  std::vector<PGconn*> idle_;
  int open_ = 0;  // idle and leased
  std::chrono::steady_clock::time_point pauseUntil_;
  std::string lastError_;
};

class PostgresStore final : public Store {
 public:
  PostgresStore(const std::string& url, int connections) : pool_(url, connections) {}
  Pool& pool() { return pool_; }

  Result<std::optional<UserRow>> addUser(const UserRow& user, const TokenGrant& token) override {
    auto rows = run(kAddUser,
                    {user.name, user.uuid, user.passwordHash, user.email, byteaText(token.digest),
                     std::to_string(token.lifetimeSec)},
                    "cannot add the user");
    if (!rows) return rows.error();
    return rows->count() ? std::optional<UserRow>(rows->user(0)) : std::nullopt;
  }

  Result<std::optional<UserRow>> findUser(const std::string& name) override {
    auto rows = run(kFindUser, {name}, "cannot look up the user");
    if (!rows) return rows.error();
    return rows->count() ? std::optional<UserRow>(rows->user(0)) : std::nullopt;
  }

  Status replaceTokens(int64_t userId, const TokenGrant& token) override {
    auto rows =
        run(kReplaceTokens, {std::to_string(userId), byteaText(token.digest), std::to_string(token.lifetimeSec)},
            "cannot replace the tokens");
    return rows ? Status() : rows.error();
  }

  Result<std::optional<UserRow>> userForToken(const std::string& digest) override {
    auto rows = run(kTokenUser, {byteaText(digest)}, "cannot look up the token");
    if (!rows) return rows.error();
    return rows->count() ? std::optional<UserRow>(rows->user(0)) : std::nullopt;
  }

  Status revokeToken(const std::string& digest) override {
    auto rows = run(kRevokeToken, {byteaText(digest)}, "cannot revoke the token");
    return rows ? Status() : rows.error();
  }

  Status recordHeartbeat(int64_t userId, const std::string& clientVersion) override {
    auto rows = run(kHeartbeat, {std::to_string(userId), clientVersion}, "cannot record the heartbeat");
    return rows ? Status() : rows.error();
  }

  Result<int64_t> userCount() override {
    auto rows = run(kCountUsers, {}, "cannot count users");
    if (!rows) return rows.error();
    return rows->integer(0, 0);
  }

  Result<int64_t> activeWithin(int64_t seconds) override {
    auto rows = run(kCountActive, {std::to_string(seconds)}, "cannot count active users");
    if (!rows) return rows.error();
    return rows->integer(0, 0);
  }

  Status purgeExpired(int64_t idleCounterSec) override {
    if (auto rows = run(kPurgeTokens, {}, "cannot purge expired tokens"); !rows) return rows.error();
    auto rows = run(kPurgeCounters, {std::to_string(idleCounterSec)}, "cannot purge idle counters");
    return rows ? Status() : rows.error();
  }

  Status updateCounters(const std::vector<std::string>& keys, const CounterUpdate& update) override {
    auto lease = pool_.acquire();
    if (!lease) return lease.error();
    PGconn* c = lease->get();
    if (auto r = simple(c, "BEGIN", "cannot begin"); !r) return r.error();
    // Rows are taken in one order everywhere, so two instances taking the
    // same counters cannot deadlock.
    std::vector<size_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::vector<Counter> counters(keys.size());
    int64_t now = 0;
    for (size_t i : order) {
      auto rows = prepared(c, kLockCounter, {keys[i]}, "cannot read a counter");
      if (!rows) return rows.error();
      counters[i] = Counter{rows->integer(0, 0), rows->integer(0, 1), rows->integer(0, 2), rows->integer(0, 3),
                            rows->integer(0, 4), rows->integer(0, 5), rows->integer(0, 6)};
      now = rows->integer(0, 7);
    }
    if (keys.empty()) {
      auto rows = simple(c, "SELECT " NOW, "cannot read the clock");
      if (!rows) return rows.error();
      now = rows->integer(0, 0);
    }
    std::vector<Counter> before = counters;
    update(counters, now);
    for (size_t i : order) {
      if (counters[i] == before[i]) continue;
      const Counter& k = counters[i];
      auto rows = prepared(c, kSaveCounter,
                           {keys[i], std::to_string(k.count), std::to_string(k.locks), std::to_string(k.lockedUntil),
                            std::to_string(k.last), std::to_string(k.busyUntil), std::to_string(k.knownUntil),
                            std::to_string(k.spentUntilMs)},
                           "cannot save a counter");
      if (!rows) return rows.error();
    }
    if (auto r = simple(c, "COMMIT", "cannot commit the counters"); !r) return r.error();
    return {};
  }

  Status ping() override {
    auto rows = run(kPing, {}, "the database does not answer");
    return rows ? Status() : rows.error();
  }

  int openConnections() override { return pool_.open(); }

 private:
  // One statement on a connection of the pool.
  Result<Rows> run(Which w, const std::vector<std::string>& params, const std::string& what) {
    auto lease = pool_.acquire();
    if (!lease) return lease.error();
    return prepared(lease->get(), w, params, what);
  }

  Pool pool_;
};

}  // namespace

std::string describePostgres(const std::string& url) {
  char* msg = nullptr;
  PQconninfoOption* opts = PQconninfoParse(url.c_str(), &msg);
  if (msg) PQfreemem(msg);
  if (!opts) return "postgresql://(a URL that does not parse)";
  std::string user, host, port, db;
  for (PQconninfoOption* o = opts; o->keyword; o++) {
    if (!o->val) continue;
    std::string key = o->keyword;
    if (key == "user") user = o->val;
    if (key == "host") host = o->val;
    if (key == "port") port = o->val;
    if (key == "dbname") db = o->val;
  }
  PQconninfoFree(opts);
  bool socketDir = startsWith(host, "/");
  std::string out = "postgresql://" + (user.empty() ? "" : user + "@") + (socketDir ? "" : host);
  if (!port.empty()) out += ":" + port;
  out += "/" + db;
  if (socketDir) out += "?host=" + host;
  return out;
}

Result<std::unique_ptr<Store>> openPostgresStore(const std::string& url, const StoreOptions& options) {
  // A URL libpq cannot read is refused before connecting, without repeating
  // it (it may hold a password).
  char* msg = nullptr;
  PQconninfoOption* opts = PQconninfoParse(url.c_str(), &msg);
  if (msg) PQfreemem(msg);
  if (!opts) return err("the database URL does not parse (postgresql://USER:PASSWORD@HOST:PORT/DATABASE)");
  PQconninfoFree(opts);
  std::string where = describePostgres(url);
  auto c = connectTo(url);
  if (!c) return err("cannot connect to " + where + ": " + c.msg());
  std::vector<Migration> steps = builtinMigrations();
  steps.insert(steps.end(), options.extraMigrations.begin(), options.extraMigrations.end());
  Status st = migrate(c.value(), steps);
  if (st) st = prepareAll(c.value());
  if (!st) {
    PQfinish(c.value());
    return err(where + ": " + st.msg());
  }
  auto store = std::make_unique<PostgresStore>(url, options.connections);
  store->pool().adopt(c.value());
  return std::unique_ptr<Store>(std::move(store));
}

}  // namespace accountsrv
