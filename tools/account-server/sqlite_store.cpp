// The SQLite engine: one file in WAL mode, every statement prepared once at
// open and run under one lock (statements are microseconds; the slow password
// work happens outside it).
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "store_engines.h"

namespace accountsrv {

namespace {

// The database's clock, in Unix seconds.
#define NOW "CAST(strftime('%s','now') AS INTEGER)"

// Steps run in list order and are recorded by version. Steps 2 and 3 have no IF NOT EXISTS and
// would fail if run twice, so they depend on that record. To change the schema, append a step with
// a higher version; editing an old one does not reach files that have already recorded it. COLLATE
// NOCASE on the name makes "Bob" and "bob" collide in the unique index and match in lookups.
const std::vector<Migration>& builtinMigrations() {
  // The first step keeps the schema of the single-file release (it may
  // exist already, made before steps were numbered).
  static const std::vector<Migration> steps = {
      {1, "users and tokens", R"sql(
CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  uuid TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  email TEXT NOT NULL DEFAULT '',
  reg_time INTEGER NOT NULL,
  last_seen INTEGER NOT NULL DEFAULT 0,
  client_version TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS tokens(
  digest BLOB PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created INTEGER NOT NULL,
  expires INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS tokens_by_user ON tokens(user_id);
CREATE INDEX IF NOT EXISTS users_by_last_seen ON users(last_seen);
)sql"},
      {2, "rate counters", R"sql(
CREATE TABLE rate_counters(
  key TEXT PRIMARY KEY,
  count INTEGER NOT NULL DEFAULT 0,
  locks INTEGER NOT NULL DEFAULT 0,
  locked_until INTEGER NOT NULL DEFAULT 0,
  last INTEGER NOT NULL DEFAULT 0,
  busy_until INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;
)sql"},
      {3, "known places and buckets", R"sql(
ALTER TABLE rate_counters ADD COLUMN known_until INTEGER NOT NULL DEFAULT 0;
ALTER TABLE rate_counters ADD COLUMN spent_until_ms INTEGER NOT NULL DEFAULT 0;
)sql"},
  };
  return steps;
}

// Use::user reads these by position, and the token lookup spells out the same list with a table
// prefix. Change all three together.
constexpr const char* kUserColumns = "id, name, uuid, password_hash, email, reg_time";

// Reads the connection's latest message, so call it before anything else, such as a ROLLBACK, runs
// on the connection and replaces it.
Error dbError(sqlite3* db, const std::string& what) { return err(what + ": " + sqlite3_errmsg(db)); }

// One prepared statement; Use resets it when the caller is done with it.
class Stmt {
 public:
  // Takes ownership of the prepared statement and finalizes it on destruction, which must happen
  // before the connection is closed.
  Stmt(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Borrows a statement for one run. Keep its scope as short as the run: until the reset, a SELECT
  // that returned a row keeps its read open, and the statement cannot be bound again.
  class Use {
   public:
    explicit Use(Stmt& st) : st_(st) {}
    ~Use() {
      sqlite3_reset(st_.s_);
      // A reset alone keeps the bound values; clearing them stops a parameter left unbound next
      // time from silently reusing the old one.
      sqlite3_clear_bindings(st_.s_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Use& bind(int i, int64_t v) {
      sqlite3_bind_int64(st_.s_, i, v);
      return *this;
    }
    Use& bind(int i, const std::string& v) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string need not outlive the
      // call.
      sqlite3_bind_text(st_.s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      return *this;
    }
    // Digests must be bound this way both when stored and when looked up: SQLite never treats a
    // BLOB and a TEXT value as equal, even with the same bytes.
    Use& bindBlob(int i, const std::string& v) {
      sqlite3_bind_blob(st_.s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      return *this;
    }
    int step() { return sqlite3_step(st_.s_); }
    int64_t integer(int col) { return sqlite3_column_int64(st_.s_, col); }
    std::string text(int col) {
      auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_.s_, col));
      // The length comes from SQLite rather than a terminator, and is asked for after the text so
      // that it describes the same encoding. NULL reads as "".
      return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_.s_, col))) : std::string();
    }
    // The columns of kUserColumns, in order.
    UserRow user() { return UserRow{integer(0), text(1), text(2), text(3), text(4), integer(5)}; }
    Error error(const std::string& what) { return dbError(st_.db_, what); }

   private:
    Stmt& st_;
  };

 private:
  sqlite3* db_;
  sqlite3_stmt* s_;
};

class SqliteStore final : public Store {
 public:
  explicit SqliteStore(sqlite3* db) : db_(db) {}
  ~SqliteStore() override {
    // Statements go first: sqlite3_close refuses a connection that still has unfinalized ones and
    // leaves it open. The vector's own destruction would come after this body, too late.
    stmts_.clear();
    sqlite3_close(db_);
  }

  // Runs SQL text that may hold several statements and binds nothing. It takes no lock: callers
  // hold mu_, or run while the store is still being opened.
  Status exec(const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string text = msg ? msg : "unknown error";
      sqlite3_free(msg);
      return err(text);
    }
    return {};
  }

  Result<int64_t> scalar(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr) != SQLITE_OK) return dbError(db_, sql);
    Stmt st(db_, raw);
    // Declared after `st`, so it is destroyed first and the reset happens before the finalize.
    Stmt::Use q(st);
    if (q.step() != SQLITE_ROW) return q.error(sql);
    return q.integer(0);
  }

  // Schema changes are transactional in SQLite, so a failing step undoes the ones before it in
  // this run, along with their records.
  Status migrate(const std::vector<Migration>& all) {
    // BEGIN IMMEDIATE takes the write lock: a second server starting on the
    // same file waits here and then finds the steps applied.
    if (auto st = exec("BEGIN IMMEDIATE"); !st) return err("cannot lock the schema: " + st.msg());
    // The COMMIT is inside, as its last step, so a failed commit also reaches the ROLLBACK below.
    auto st = migrateLocked(all);
    if (!st) (void)exec("ROLLBACK");
    return st;
  }

  Status migrateLocked(const std::vector<Migration>& all) {
    if (auto st = exec("CREATE TABLE IF NOT EXISTS schema_migrations(version INTEGER PRIMARY KEY, "
                       "name TEXT NOT NULL, applied_at INTEGER NOT NULL)");
        !st)
      return err("cannot record migrations: " + st.msg());
    // On a fresh file the table is empty and max gives NULL; coalesce turns that into 0, below the
    // first step's version.
    auto applied = scalar("SELECT coalesce(max(version), 0) FROM schema_migrations");
    if (!applied) return applied.error();
    auto pending = pendingMigrations(all, static_cast<int>(applied.value()));
    if (!pending) return pending.error();
    for (const auto& m : pending.value()) {
      if (auto st = exec(m.sql); !st)
        return err("migration " + std::to_string(m.version) + " (" + m.name + ") failed: " + st.msg());
      // The version is a number and can be put in the text; the name is bound, so a quote in it
      // cannot break the statement.
      std::string record = "INSERT INTO schema_migrations VALUES(" + std::to_string(m.version) + ", ?1, " NOW ")";
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v2(db_, record.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        return dbError(db_, "cannot record migration " + std::to_string(m.version));
      Stmt st(db_, raw);
      Stmt::Use q(st);
      if (q.bind(1, m.name).step() != SQLITE_DONE)
        return q.error("cannot record migration " + std::to_string(m.version));
    }
    // The header's version too, so that a server from before numbered steps
    // refuses a file it no longer understands.
    if (!pending->empty()) {
      if (auto st = exec("PRAGMA user_version=" + std::to_string(pending->back().version)); !st) return st;
    }
    return exec("COMMIT");
  }

  // Must run after migrate, because preparing a statement needs its tables and columns to exist.
  Status prepareAll() {
    const std::string cols = kUserColumns;
    // Positions must match the Which enum, since stmt() indexes by it. Too many entries do not
    // compile, but too few or two swapped ones do. The first insert returns a row for a new name
    // and none for a taken one; a clash on uuid is still an error.
    const std::string statements[kCount] = {
        "INSERT INTO users(name, uuid, password_hash, email, reg_time) VALUES(?1, ?2, ?3, ?4, " NOW
        ") ON CONFLICT(name) DO NOTHING RETURNING " +
            cols,
        "SELECT " + cols + " FROM users WHERE name = ?1",
        "DELETE FROM tokens WHERE user_id = ?1",
        "INSERT INTO tokens(digest, user_id, created, expires) VALUES(?1, ?2, " NOW ", " NOW " + ?3)",
        "SELECT u.id, u.name, u.uuid, u.password_hash, u.email, u.reg_time "
        "FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.digest = ?1 AND t.expires > " NOW,
        "UPDATE users SET last_seen = " NOW ", client_version = ?2 WHERE id = ?1",
        "DELETE FROM tokens WHERE digest = ?1",
        "SELECT count(*) FROM users",
        "SELECT count(*) FROM users WHERE last_seen >= " NOW " - ?1",
        "DELETE FROM tokens WHERE expires <= " NOW,
        "DELETE FROM rate_counters WHERE max(last, locked_until, busy_until, known_until, spent_until_ms / 1000) + ?1 "
        "<= " NOW,
        "SELECT count, locks, locked_until, last, busy_until, known_until, spent_until_ms FROM rate_counters "
        "WHERE key = ?1",
        "INSERT INTO rate_counters(key, count, locks, locked_until, last, busy_until, known_until, spent_until_ms) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(key) DO UPDATE SET count = ?2, locks = ?3, "
        "locked_until = ?4, last = ?5, busy_until = ?6, known_until = ?7, spent_until_ms = ?8",
        "SELECT " NOW,
    };
    for (const auto& sql : statements) {
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK)
        return dbError(db_, "cannot prepare statements");
      stmts_.push_back(std::make_unique<Stmt>(db_, raw));
    }
    return {};
  }

  // The user and the first token go in under one transaction, so an account is never left behind
  // without the token its owner was promised. An empty result means the name is taken.
  Result<std::optional<UserRow>> addUser(const UserRow& user, const TokenGrant& token) override {
    std::lock_guard lock(mu_);
    if (auto st = exec("BEGIN IMMEDIATE"); !st) return st.error();
    std::optional<UserRow> added;
    {
      Stmt::Use q(stmt(kInsertUser));
      q.bind(1, user.name).bind(2, user.uuid).bind(3, user.passwordHash).bind(4, user.email);
      int rc = q.step();
      if (rc == SQLITE_ROW) {
        // The columns are copied out before the next step, which makes them invalid. Stepping on
        // to SQLITE_DONE completes the insert before the transaction is committed.
        added = q.user();
        while (rc == SQLITE_ROW) rc = q.step();
      }
      if (rc != SQLITE_DONE) {
        // Taken before the ROLLBACK, which would overwrite the connection's error message.
        Error e = q.error("cannot add the user");
        (void)exec("ROLLBACK");
        return e;
      }
    }
    Status st;
    // With a taken name no token is written; the transaction then commits without changes and the
    // empty result is returned as a success.
    if (added) st = insertToken(added->id, token);
    if (st) st = exec("COMMIT");
    if (!st) {
      (void)exec("ROLLBACK");
      return st.error();
    }
    return added;
  }

  // Three outcomes: a row, an empty optional for no such name, or an error. The match ignores
  // ASCII case and the row has the name as registered, so "bob" may return "Bob".
  Result<std::optional<UserRow>> findUser(const std::string& name) override {
    std::lock_guard lock(mu_);
    Stmt::Use q(stmt(kFindUser));
    int rc = q.bind(1, name).step();
    if (rc == SQLITE_ROW) return std::optional<UserRow>(q.user());
    if (rc != SQLITE_DONE) return q.error("cannot look up the user");
    return std::optional<UserRow>();
  }

  // Delete and insert share a transaction: if the new token cannot be stored, the old ones stay
  // valid.
  Status replaceTokens(int64_t userId, const TokenGrant& token) override {
    std::lock_guard lock(mu_);
    if (auto st = exec("BEGIN IMMEDIATE"); !st) return st;
    // Starts as success; each step runs only if those before it succeeded, so the first error is
    // the one returned.
    Status st;
    {
      Stmt::Use q(stmt(kDeleteTokens));
      if (q.bind(1, userId).step() != SQLITE_DONE) st = q.error("cannot revoke tokens");
    }
    if (st) st = insertToken(userId, token);
    if (st) st = exec("COMMIT");
    if (!st) (void)exec("ROLLBACK");
    return st;
  }

  // An expired token looks the same as an unknown one. A token stored at 1000 for 60 seconds
  // expires at 1060: it is found at 1059 but not at 1060, when the purge may delete it.
  Result<std::optional<UserRow>> userForToken(const std::string& digest) override {
    std::lock_guard lock(mu_);
    Stmt::Use q(stmt(kTokenUser));
    int rc = q.bindBlob(1, digest).step();
    if (rc == SQLITE_ROW) return std::optional<UserRow>(q.user());
    if (rc != SQLITE_DONE) return q.error("cannot look up the token");
    return std::optional<UserRow>();
  }

  Status revokeToken(const std::string& digest) override {
    std::lock_guard lock(mu_);
    Stmt::Use q(stmt(kRevokeToken));
    // Deleting no row also ends in SQLITE_DONE, so revoking an unknown digest succeeds.
    if (q.bindBlob(1, digest).step() != SQLITE_DONE) return q.error("cannot revoke the token");
    return {};
  }

  Status recordHeartbeat(int64_t userId, const std::string& clientVersion) override {
    std::lock_guard lock(mu_);
    Stmt::Use q(stmt(kHeartbeat));
    if (q.bind(1, userId).bind(2, clientVersion).step() != SQLITE_DONE) return q.error("cannot record the heartbeat");
    return {};
  }

  Result<int64_t> userCount() override {
    std::lock_guard lock(mu_);
    Stmt::Use q(stmt(kCountUsers));
    if (q.step() != SQLITE_ROW) return q.error("cannot count users");
    return q.integer(0);
  }

  Result<int64_t> activeWithin(int64_t seconds) override {
    std::lock_guard lock(mu_);
    Stmt::Use q(stmt(kCountActive));
    // The bound is inclusive: for 180 seconds at time 1000, a user last seen at 820 counts and one
    // at 819 does not. A user without a heartbeat has last_seen 0 and stays out.
    if (q.bind(1, seconds).step() != SQLITE_ROW) return q.error("cannot count active users");
    return q.integer(0);
  }

  // Two separate deletes without a common transaction; if the second fails, the tokens removed by
  // the first stay removed.
  Status purgeExpired(int64_t idleCounterSec) override {
    std::lock_guard lock(mu_);
    {
      Stmt::Use q(stmt(kPurgeTokens));
      if (q.step() != SQLITE_DONE) return q.error("cannot purge expired tokens");
    }
    Stmt::Use q(stmt(kPurgeCounters));
    // A counter is idle once the latest of its times is this many seconds past. With last 1000,
    // locked_until 5000, the others 0 and a limit of 3600, it goes at 8600, so a running lock is
    // not forgotten.
    if (q.bind(1, idleCounterSec).step() != SQLITE_DONE) return q.error("cannot purge idle counters");
    return {};
  }

  // Reading, changing and saving happen under the write lock, so another process cannot work from
  // the same old counts and lose an update. `update` runs with mu_ held and must not call back
  // into this store: the mutex is not recursive and the thread would block on itself.
  Status updateCounters(const std::vector<std::string>& keys, const CounterUpdate& update) override {
    std::lock_guard lock(mu_);
    if (auto st = exec("BEGIN IMMEDIATE"); !st) return st;
    auto st = updateCountersLocked(keys, update);
    if (st) st = exec("COMMIT");
    if (!st) (void)exec("ROLLBACK");
    return st;
  }

  Status ping() override {
    std::lock_guard lock(mu_);
    Stmt::Use q(stmt(kNow));
    if (q.step() != SQLITE_ROW) return q.error("the database does not answer");
    return {};
  }

  int openConnections() override { return 1; }

 private:
  // Same order as the statements in prepareAll; add a new one at the same place in both, with
  // kCount kept last as the size.
  enum Which {
    kInsertUser,
    kFindUser,
    kDeleteTokens,
    kInsertToken,
    kTokenUser,
    kHeartbeat,
    kRevokeToken,
    kCountUsers,
    kCountActive,
    kPurgeTokens,
    kPurgeCounters,
    kReadCounter,
    kSaveCounter,
    kNow,
    kCount
  };
  Stmt& stmt(Which w) { return *stmts_[w]; }

  // Takes neither the lock nor a transaction; both callers already hold them. The expiry is
  // computed by the database's clock from the lifetime.
  Status insertToken(int64_t userId, const TokenGrant& token) {
    Stmt::Use q(stmt(kInsertToken));
    if (q.bindBlob(1, token.digest).bind(2, userId).bind(3, token.lifetimeSec).step() != SQLITE_DONE)
      return q.error("cannot store the token");
    return {};
  }

  // The clock is read once, so all keys are judged at the same moment, even if a second passes
  // during the loop.
  Status updateCountersLocked(const std::vector<std::string>& keys, const CounterUpdate& update) {
    int64_t now = 0;
    {
      Stmt::Use q(stmt(kNow));
      if (q.step() != SQLITE_ROW) return q.error("cannot read the clock");
      now = q.integer(0);
    }
    // counters[i] belongs to keys[i], and a key without a row keeps the default Counter. `update`
    // must leave the size and order as they are, because the saving loop pairs them by index.
    std::vector<Counter> counters(keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
      Stmt::Use q(stmt(kReadCounter));
      int rc = q.bind(1, keys[i]).step();
      if (rc == SQLITE_ROW)
        counters[i] =
            Counter{q.integer(0), q.integer(1), q.integer(2), q.integer(3), q.integer(4), q.integer(5), q.integer(6)};
      else if (rc != SQLITE_DONE)
        return q.error("cannot read a counter");
    }
    std::vector<Counter> before = counters;
    update(counters, now);
    for (size_t i = 0; i < keys.size(); i++) {
      // Unchanged counters are not written, so merely checking a key that has no row does not
      // create one.
      if (counters[i] == before[i]) continue;
      const Counter& c = counters[i];
      Stmt::Use q(stmt(kSaveCounter));
      // The numbers follow the insert's column list, which is also the order the read statement
      // returns and Counter is filled in.
      q.bind(1, keys[i]).bind(2, c.count).bind(3, c.locks).bind(4, c.lockedUntil).bind(5, c.last).bind(6, c.busyUntil);
      q.bind(7, c.knownUntil).bind(8, c.spentUntilMs);
      if (q.step() != SQLITE_DONE) return q.error("cannot save a counter");
    }
    return {};
  }

  std::mutex mu_;  // guards db_ and every statement
  sqlite3* db_;
  std::vector<std::unique_ptr<Stmt>> stmts_;
};

}  // namespace

// The order matters: connection settings first, then the schema, then the statements that depend
// on it. The store is handed out only when all of them have succeeded.
Result<std::unique_ptr<Store>> openSqliteStore(const std::string& path, const StoreOptions& options) {
  std::error_code ec;
  auto parent = std::filesystem::path(path).parent_path();
  // The error code is not checked here; if the directory could not be made, opening the file below
  // fails and reports it. A bare file name has no parent and skips this.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  sqlite3* db = nullptr;
  // NOMUTEX turns off SQLite's own locking of the connection, so each use from several threads has
  // to go through mu_.
  int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still gives a handle, which holds the message and has to be closed; it
    // is null only when memory ran out.
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return err("cannot open " + path + ": " + msg);
  }
  // The store owns the connection from here on, so the early returns below close it.
  auto s = std::make_unique<SqliteStore>(db);
  // Another process (a second server, a backup, the sqlite3 shell) may hold
  // the lock briefly.
  sqlite3_busy_timeout(db, 5000);
  // WAL lets readers run beside a writer; NORMAL sync is safe from corruption
  // in WAL mode and may lose only the last commit on power loss.
  // Switching a new file to WAL needs it to itself: servers that open it
  // together are told "busy" at once, without the busy handler, so the
  // switch is tried again for as long as the handler would wait.
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
    // foreign_keys applies per connection and is ignored inside a transaction, so it has to be set
    // here, before migrate begins one.
    Status st = s->exec(pragma);
    // Only "busy" is retried, in 10 ms pauses up to 500 times; other errors end the loop at once.
    // The code is read right after exec, before another call can change it.
    for (int waited = 0; !st && sqlite3_errcode(db) == SQLITE_BUSY && waited < 5000; waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      st = s->exec(pragma);
    }
    if (!st) return err("cannot set up " + path + ": " + st.msg());
  }
  std::vector<Migration> steps = builtinMigrations();
  // Extra steps come after the built-in ones, so they can build on those tables, and their
  // versions must continue the numbering.
  steps.insert(steps.end(), options.extraMigrations.begin(), options.extraMigrations.end());
  if (auto st = s->migrate(steps); !st) return err(path + ": " + st.msg());
  if (auto st = s->prepareAll(); !st) return st.error();
  return std::unique_ptr<Store>(std::move(s));
}

}  // namespace accountsrv
