/*
 * Keeps users and token digests in SQLite through one shared connection. open() sets up the file,
 * brings the schema into place and prepares the statements, in that order, before anyone else can
 * see the Store. Public operations then take mu_ for their whole run, bind a prepared statement
 * through a short-lived Use and copy the results out. Work that touches both users and tokens, or
 * replaces tokens, runs in a transaction that is rolled back on failure. An empty optional means
 * no such row, or a taken name, and is kept apart from a database error.
 */
#include "store.h"

#include <filesystem>
#include <utility>

namespace accountsrv {

namespace {

// Stored in the file's user_version; open() compares the two to decide whether to create the
// schema or refuse the file.
constexpr int kSchemaVersion = 1;

// NOCASE on name makes both the uniqueness check and the lookup in findUser ignore ASCII letter
// case. The cascade on tokens works only with foreign_keys switched on, which open() does for its
// connection.
constexpr const char* kSchema = R"sql(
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
)sql";

// Use::user() reads these by position, and the token query in prepareAll repeats them with a
// prefix. Change all three together.
constexpr const char* kUserColumns = "id, name, uuid, password_hash, email, reg_time";

// SQLite keeps just the latest error per connection, so call this before running anything else on
// db.
Error dbError(sqlite3* db, const char* what) { return err(std::string(what) + ": " + sqlite3_errmsg(db)); }

}  // namespace

// One prepared statement; Use resets it when the caller is done with it.
class Store::Stmt {
 public:
  Stmt(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  class Use {
   public:
    explicit Use(Stmt& st) : st_(st) {}
    // An unreset statement can keep its transaction and locks open, and old bindings would carry
    // over into the next use.
    ~Use() {
      sqlite3_reset(st_.s_);
      sqlite3_clear_bindings(st_.s_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Use& bind(int i, int64_t v) {
      sqlite3_bind_int64(st_.s_, i, v);
      return *this;
    }
    Use& bind(int i, const std::string& v) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string need not outlive the call.
      // Parameters count from 1, while result columns count from 0.
      sqlite3_bind_text(st_.s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      return *this;
    }
    Use& bindBlob(int i, const std::string& v) {
      sqlite3_bind_blob(st_.s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      return *this;
    }
    int step() { return sqlite3_step(st_.s_); }
    int64_t integer(int col) { return sqlite3_column_int64(st_.s_, col); }
    std::string text(int col) {
      // The text is fetched before its byte count, since fetching may convert the value and change
      // its size. NULL reads as "".
      auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_.s_, col));
      return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_.s_, col))) : std::string();
    }
    // The columns of kUserColumns, in order.
    UserRow user() { return UserRow{integer(0), text(1), text(2), text(3), text(4), integer(5)}; }
    Error error(const char* what) { return dbError(st_.db_, what); }

   private:
    Stmt& st_;
  };

 private:
  sqlite3* db_;
  sqlite3_stmt* s_;
};

Store::Store(sqlite3* db) : db_(db) {}

Store::~Store() {
  // Statements must be finalized before the close: sqlite3_close refuses with SQLITE_BUSY while
  // any remain, and the members would otherwise be destroyed only after this body. A new statement
  // needs its reset here too.
  insertUser_.reset();
  findUser_.reset();
  deleteTokens_.reset();
  insertToken_.reset();
  tokenUser_.reset();
  deleteToken_.reset();
  heartbeat_.reset();
  countUsers_.reset();
  countActive_.reset();
  purge_.reset();
  sqlite3_close(db_);
}

// Takes no lock, so callers hold mu_ themselves; open() needs none because the Store is not shared
// yet.
Status Store::exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string text = msg ? msg : "unknown error";
    sqlite3_free(msg);
    return err(text);
  }
  return {};
}

Result<std::unique_ptr<Store>> Store::open(const std::string& path) {
  std::error_code ec;
  auto parent = std::filesystem::path(path).parent_path();
  // A failure here is not reported by itself: ec is ignored, and opening the file below then fails
  // with its own message. A bare file name has no parent and skips this.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    // SQLite may hand out a handle even when opening fails, and it has to be closed; closing null
    // does nothing.
    sqlite3_close(db);
    return err("cannot open " + path + ": " + msg);
  }
  // From here on the Store owns db, so each early return below closes it.
  std::unique_ptr<Store> s(new Store(db));
  // Another process (a backup, the sqlite3 shell) may hold the lock briefly.
  sqlite3_busy_timeout(db, 5000);
  // WAL lets readers run beside a writer; NORMAL sync is safe from corruption
  // in WAL mode and may lose only the last commit on power loss.
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
    if (auto st = s->exec(pragma); !st) return err("cannot set up " + path + ": " + st.msg());
  }
  // A new file reports 0, which is below kSchemaVersion and so leads to the schema being created.
  int version = 0;
  {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr) != SQLITE_OK)
      return dbError(db, "cannot read the schema version");
    if (sqlite3_step(raw) == SQLITE_ROW) version = sqlite3_column_int(raw, 0);
    sqlite3_finalize(raw);
  }
  if (version > kSchemaVersion)
    return err(path + " was written by a newer server (schema " + std::to_string(version) + ")");
  if (version < kSchemaVersion) {
    // Tables and version number are committed together, so a failed start does not leave a file
    // marked as current without its tables.
    std::string sql =
        std::string("BEGIN;") + kSchema + "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";COMMIT;";
    if (auto st = s->exec(sql.c_str()); !st) {
      (void)s->exec("ROLLBACK");
      return err("cannot create the schema in " + path + ": " + st.msg());
    }
  }
  // Has to follow the schema step, because preparing a statement fails when its tables do not
  // exist.
  if (auto st = s->prepareAll(); !st) return st.error();
  return s;
}

Status Store::prepareAll() {
  auto prep = [&](std::unique_ptr<Stmt>& out, const std::string& sql) -> bool {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) return false;
    out = std::make_unique<Stmt>(db_, raw);
    return true;
  };
  const std::string cols = kUserColumns;
  // The chain stops at the first failure, so the error message read below belongs to that
  // statement. In the insert, a taken name yields no row instead of an error; a clash on uuid is
  // still an error.
  bool ok = prep(insertUser_,
                 "INSERT INTO users(name, uuid, password_hash, email, reg_time) VALUES(?1, ?2, ?3, ?4, ?5) "
                 "ON CONFLICT(name) DO NOTHING RETURNING " +
                     cols) &&
            prep(findUser_, "SELECT " + cols + " FROM users WHERE name = ?1") &&
            prep(deleteTokens_, "DELETE FROM tokens WHERE user_id = ?1") &&
            prep(insertToken_, "INSERT INTO tokens(digest, user_id, created, expires) VALUES(?1, ?2, ?3, ?4)") &&
            prep(tokenUser_,
                 "SELECT u.id, u.name, u.uuid, u.password_hash, u.email, u.reg_time, t.expires "
                 "FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.digest = ?1") &&
            prep(deleteToken_, "DELETE FROM tokens WHERE digest = ?1") &&
            prep(heartbeat_, "UPDATE users SET last_seen = ?2, client_version = ?3 WHERE id = ?1") &&
            prep(countUsers_, "SELECT count(*) FROM users") &&
            prep(countActive_, "SELECT count(*) FROM users WHERE last_seen >= ?1") &&
            prep(purge_, "DELETE FROM tokens WHERE expires <= ?1");
  if (!ok) return dbError(db_, "cannot prepare statements");
  return {};
}

// Called with mu_ held and a transaction open. It must not lock mu_ again, as std::mutex is not
// recursive.
Status Store::insertToken(int64_t userId, const TokenGrant& token) {
  Stmt::Use q(*insertToken_);
  if (q.bindBlob(1, token.digest).bind(2, userId).bind(3, token.created).bind(4, token.expires).step() != SQLITE_DONE)
    return q.error("cannot store the token");
  return {};
}

Result<std::optional<UserRow>> Store::addUser(const UserRow& user, const TokenGrant& token) {
  std::lock_guard lock(mu_);
  // IMMEDIATE takes the write lock at once, so waiting for another process, up to the 5000 ms busy
  // timeout, happens here and not halfway through.
  if (auto st = exec("BEGIN IMMEDIATE"); !st) return st.error();
  std::optional<UserRow> added;
  {
    Stmt::Use q(*insertUser_);
    q.bind(1, user.name).bind(2, user.uuid).bind(3, user.passwordHash).bind(4, user.email).bind(5, user.regTime);
    int rc = q.step();
    if (rc == SQLITE_ROW) {
      // The row is copied out before stepping on to SQLITE_DONE, which completes the insert;
      // leaving the block then resets the statement ahead of the COMMIT.
      added = q.user();
      while (rc == SQLITE_ROW) rc = q.step();
    }
    if (rc != SQLITE_DONE) {
      // Saved before the rollback, which would replace the connection's error message.
      Error e = q.error("cannot add the user");
      (void)exec("ROLLBACK");
      return e;
    }
  }
  if (added) {
    if (auto st = insertToken(added->id, token); !st) {
      (void)exec("ROLLBACK");
      return st.error();
    }
  }
  // Also reached when the name was taken: the transaction is then empty and added stays nullopt.
  if (auto st = exec("COMMIT"); !st) {
    (void)exec("ROLLBACK");
    return st.error();
  }
  return added;
}

Result<std::optional<UserRow>> Store::findUser(const std::string& name) {
  std::lock_guard lock(mu_);
  Stmt::Use q(*findUser_);
  q.bind(1, name);
  int rc = q.step();
  if (rc == SQLITE_ROW) return std::optional<UserRow>(q.user());
  if (rc != SQLITE_DONE) return q.error("cannot look up the user");
  return std::optional<UserRow>();
}

Status Store::replaceTokens(int64_t userId, const TokenGrant& token) {
  std::lock_guard lock(mu_);
  if (auto st = exec("BEGIN IMMEDIATE"); !st) return st;
  Status st;
  {
    Stmt::Use q(*deleteTokens_);
    if (q.bind(1, userId).step() != SQLITE_DONE) st = q.error("cannot revoke tokens");
  }
  // Each step runs only if the one before it succeeded. Any failure, the COMMIT included, leads to
  // the rollback, so the user's old tokens survive when the new one cannot be stored.
  if (st) st = insertToken(userId, token);
  if (st) st = exec("COMMIT");
  if (!st) (void)exec("ROLLBACK");
  return st;
}

Result<std::optional<UserRow>> Store::userForToken(const std::string& digest, int64_t now) {
  std::lock_guard lock(mu_);
  std::optional<UserRow> user;
  int64_t expires = 0;
  {
    Stmt::Use q(*tokenUser_);
    int rc = q.bindBlob(1, digest).step();
    if (rc == SQLITE_ROW) {
      user = q.user();
      expires = q.integer(6);
    } else if (rc != SQLITE_DONE) {
      return q.error("cannot look up the token");
    }
  }
  // A token expiring at 4600 is live at 4599 and refused at 4600, the same boundary purgeExpired
  // uses. The result of the delete does not matter: the user is cleared either way, and a row left
  // behind is refused again next time.
  if (user && expires <= now) {
    Stmt::Use q(*deleteToken_);
    (void)q.bindBlob(1, digest).step();
    user.reset();
  }
  return user;
}

Status Store::recordHeartbeat(int64_t userId, int64_t now, const std::string& clientVersion) {
  std::lock_guard lock(mu_);
  Stmt::Use q(*heartbeat_);
  // An id that matches no user updates nothing and still counts as success.
  if (q.bind(1, userId).bind(2, now).bind(3, clientVersion).step() != SQLITE_DONE)
    return q.error("cannot record the heartbeat");
  return {};
}

Result<int64_t> Store::userCount() {
  std::lock_guard lock(mu_);
  Stmt::Use q(*countUsers_);
  if (q.step() != SQLITE_ROW) return q.error("cannot count users");
  return q.integer(0);
}

Result<int64_t> Store::activeSince(int64_t since) {
  std::lock_guard lock(mu_);
  Stmt::Use q(*countActive_);
  // The bound is inclusive: a user last seen exactly at since is counted. Users without a
  // heartbeat have last_seen 0.
  if (q.bind(1, since).step() != SQLITE_ROW) return q.error("cannot count active users");
  return q.integer(0);
}

Status Store::purgeExpired(int64_t now) {
  std::lock_guard lock(mu_);
  Stmt::Use q(*purge_);
  // Finding nothing to delete is a success as well.
  if (q.bind(1, now).step() != SQLITE_DONE) return q.error("cannot purge expired tokens");
  return {};
}

}  // namespace accountsrv
