// The store interface, the same cases on both engines: users, tokens and
// counters, two instances on one database, and the migrations.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "crypto.h"
#include "engines.h"
#include "server_process.h"
#include "store.h"

using namespace accountsrv;

namespace {

class AccountServerStore : public OnEachEngine {
 protected:
  std::unique_ptr<Store> open(const StoreOptions& options = {}) {
    auto s = openStore(database_, options);
    EXPECT_TRUE(s) << s.msg();
    return s ? std::move(s.value()) : nullptr;
  }

  static UserRow user(const std::string& name) { return UserRow{0, name, newUUID(), "$argon2id$stand-in", "", 0}; }
};

TEST_P(AccountServerStore, UsersTokensAndHeartbeats) {
  auto s = open();
  ASSERT_TRUE(s);
  std::string first = tokenDigest("first");
  auto added = s->addUser(user("Alice"), TokenGrant{first, 3600});
  ASSERT_TRUE(added) << added.msg();
  ASSERT_TRUE(added.value());
  EXPECT_EQ(added.value()->name, "Alice");
  EXPECT_GT(added.value()->regTime, 1600000000);

  // Names are one account whatever their letter case.
  auto again = s->addUser(user("ALICE"), TokenGrant{tokenDigest("other"), 3600});
  ASSERT_TRUE(again) << again.msg();
  EXPECT_FALSE(again.value());
  auto found = s->findUser("aLiCe");
  ASSERT_TRUE(found && found.value());
  EXPECT_EQ(found.value()->id, added.value()->id);
  EXPECT_EQ(found.value()->passwordHash, "$argon2id$stand-in");
  EXPECT_FALSE(s->findUser("bob").value());

  auto owner = s->userForToken(first);
  ASSERT_TRUE(owner && owner.value());
  EXPECT_EQ(owner.value()->uuid, added.value()->uuid);
  EXPECT_FALSE(s->userForToken(tokenDigest("other")).value());

  // A new grant revokes the ones before it; a grant with no lifetime left
  // is expired at once, by the database's clock.
  std::string second = tokenDigest("second");
  ASSERT_TRUE(s->replaceTokens(added.value()->id, TokenGrant{second, 3600}));
  EXPECT_FALSE(s->userForToken(first).value());
  EXPECT_TRUE(s->userForToken(second).value());
  std::string spent = tokenDigest("spent");
  ASSERT_TRUE(s->replaceTokens(added.value()->id, TokenGrant{spent, 0}));
  EXPECT_FALSE(s->userForToken(spent).value());
  ASSERT_TRUE(s->replaceTokens(added.value()->id, TokenGrant{second, 3600}));
  ASSERT_TRUE(s->revokeToken(second));
  EXPECT_FALSE(s->userForToken(second).value());
  EXPECT_TRUE(s->revokeToken(second));
  EXPECT_TRUE(s->purgeExpired(900));

  EXPECT_EQ(s->userCount().value(), 1);
  EXPECT_EQ(s->activeWithin(180).value(), 0);
  ASSERT_TRUE(s->recordHeartbeat(added.value()->id, "3.6.0"));
  EXPECT_EQ(s->activeWithin(180).value(), 1);
  EXPECT_TRUE(s->ping());
}

TEST_P(AccountServerStore, OneNameRegisteredFromTwoInstancesAtOnceMakesOneAccount) {
  auto a = open(), b = open();
  ASSERT_TRUE(a && b);
  const int kRounds = 500;
  std::atomic<int> arrived{0}, wins{0}, losses{0}, errors{0};
  auto racer = [&](Store& s, int side) {
    for (int round = 0; round < kRounds; round++) {
      // Both sides leave the barrier of a round together.
      arrived++;
      while (arrived.load() < 2 * (round + 1)) std::this_thread::yield();
      std::string name = "race" + std::to_string(round);
      auto r = s.addUser(user(side ? name : "RACE" + std::to_string(round)),
                         TokenGrant{tokenDigest(name + std::to_string(side)), 3600});
      if (!r)
        errors++;
      else
        (r.value() ? wins : losses)++;
    }
  };
  std::thread ta(racer, std::ref(*a), 0), tb(racer, std::ref(*b), 1);
  ta.join();
  tb.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(wins.load(), kRounds);
  EXPECT_EQ(losses.load(), kRounds);
  EXPECT_EQ(a->userCount().value(), kRounds);
}

TEST_P(AccountServerStore, CountersAreOneForEveryInstance) {
  auto a = open(), b = open();
  ASSERT_TRUE(a && b);
  const int kThreads = 3, kEach = 40;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (Store* s : {a.get(), b.get()})
    for (int t = 0; t < kThreads; t++)
      threads.emplace_back([&, s] {
        for (int i = 0; i < kEach; i++) {
          // Two keys in either order: taken in one order inside, so no deadlock.
          std::vector<std::string> keys =
              i % 2 ? std::vector<std::string>{"x", "y"} : std::vector<std::string>{"y", "x"};
          auto st = s->updateCounters(keys, [&](std::vector<Counter>& c, int64_t now) {
            for (size_t k = 0; k < 2; k++) {
              c[k].count += keys[k] == "x" ? 1 : 2;
              c[k].last = now;
            }
          });
          if (!st) failed++;
        }
      });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  Counter x, y;
  int64_t seen = 0;
  ASSERT_TRUE(a->updateCounters({"x", "y"}, [&](std::vector<Counter>& c, int64_t now) {
    x = c[0];
    y = c[1];
    seen = now;
  }));
  EXPECT_EQ(x.count, 2 * kThreads * kEach);
  EXPECT_EQ(y.count, 4 * kThreads * kEach);
  EXPECT_GT(x.last, 1600000000);
  EXPECT_LE(x.last, seen);
  // Counters idle longer than asked are dropped; younger ones stay.
  ASSERT_TRUE(a->purgeExpired(3600));
  ASSERT_TRUE(a->updateCounters({"x"}, [&](std::vector<Counter>& c, int64_t) { x = c[0]; }));
  EXPECT_EQ(x.count, 2 * kThreads * kEach);
  ASSERT_TRUE(a->updateCounters({"old"}, [](std::vector<Counter>& c, int64_t now) {
    c[0] = Counter{1, 0, 0, now - 100, 0};
  }));
  ASSERT_TRUE(a->purgeExpired(50));
  ASSERT_TRUE(a->updateCounters({"old"}, [&](std::vector<Counter>& c, int64_t) { x = c[0]; }));
  EXPECT_EQ(x, Counter{});
}

TEST_P(AccountServerStore, EveryCounterFieldIsKeptAndAKnownPlaceOutlastsThePurge) {
  auto s = open();
  ASSERT_TRUE(s);
  int64_t now = 0;
  Counter written;
  ASSERT_TRUE(s->updateCounters({"place", "bucket"}, [&](std::vector<Counter>& c, int64_t t) {
    now = t;
    written = Counter{1, 2, t - 3, t - 900, t - 5, t + 30 * 86400, (t - 900) * 1000 + 250};
    c[0] = written;
    c[1] = Counter{0, 0, 0, 0, 0, 0, (t + 60) * 1000};
  }));
  Counter place, bucket;
  auto read = [&] {
    return s->updateCounters({"place", "bucket"}, [&](std::vector<Counter>& c, int64_t) {
      place = c[0];
      bucket = c[1];
    });
  };
  ASSERT_TRUE(read());
  EXPECT_EQ(place, written);
  // Idle for the purge by its failure times, but known for 30 days yet; the
  // bucket is spent for another minute.
  ASSERT_TRUE(s->purgeExpired(60));
  ASSERT_TRUE(read());
  EXPECT_EQ(place, written);
  EXPECT_EQ(bucket.spentUntilMs, (now + 60) * 1000);
  ASSERT_TRUE(s->updateCounters({"place"}, [&](std::vector<Counter>& c, int64_t t) { c[0].knownUntil = t - 1; }));
  ASSERT_TRUE(s->purgeExpired(0));
  ASSERT_TRUE(read());
  EXPECT_EQ(place, Counter{});
  EXPECT_EQ(bucket.spentUntilMs, (now + 60) * 1000);
}

TEST_P(AccountServerStore, MigrationsRunOnceUnderALockAndAFailingOneChangesNothing) {
  // Instances starting together on a new database all come up.
  std::vector<std::thread> starters;
  std::mutex mu;
  std::vector<std::string> failures;
  for (int i = 0; i < 4; i++)
    starters.emplace_back([&] {
      auto opened = openStore(database_);
      std::lock_guard lk(mu);
      if (!opened) failures.push_back(opened.msg());
    });
  for (auto& t : starters) t.join();
  EXPECT_TRUE(failures.empty()) << failures.front();

  auto s = open();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->addUser(user("kept"), TokenGrant{tokenDigest("kept"), 60}));
  s.reset();

  // A step that fails after changing things leaves none of its changes.
  StoreOptions broken;
  broken.extraMigrations = {
      {100, "extra table", "CREATE TABLE extra(x INTEGER)"},
      {101, "half done",
       "INSERT INTO users(name, uuid, password_hash, email, reg_time) VALUES('ghost', 'u-ghost', 'h', '', 0);"
       "SELECT * FROM no_such_table"},
  };
  auto failed = openStore(database_, broken);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.msg().find("migration 101 (half done) failed"), std::string::npos) << failed.msg();

  // The first extra step was undone too: applying it again works.
  StoreOptions good;
  good.extraMigrations = {{100, "extra table", "CREATE TABLE extra(x INTEGER)"}};
  auto upgraded = open(good);
  ASSERT_TRUE(upgraded);
  EXPECT_EQ(upgraded->userCount().value(), 1);
  EXPECT_FALSE(upgraded->findUser("ghost").value());
  upgraded.reset();
  EXPECT_TRUE(openStore(database_, good));

  // A server that knows fewer steps than the database refuses it.
  auto older = openStore(database_);
  ASSERT_FALSE(older);
  EXPECT_NE(older.msg().find("newer server"), std::string::npos) << older.msg();
}

INSTANTIATE_FOR_BOTH_ENGINES(AccountServerStore);

TEST(AccountServerSqlite, AFileFromBeforeNumberedMigrationsKeepsItsUsers) {
  fs::path dir = makeTempDir("tovra-store");
  std::string path = (dir / "old.db").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char* old = R"sql(
CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE, uuid TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL, email TEXT NOT NULL DEFAULT '', reg_time INTEGER NOT NULL,
  last_seen INTEGER NOT NULL DEFAULT 0, client_version TEXT NOT NULL DEFAULT '');
CREATE TABLE tokens(digest BLOB PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created INTEGER NOT NULL, expires INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO users(name, uuid, password_hash, reg_time) VALUES('veteran', 'u-1', 'h', 1700000000);
PRAGMA user_version=1;
)sql";
  ASSERT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  for (int i = 0; i < 2; i++) {
    auto s = openStore("sqlite:" + path);
    ASSERT_TRUE(s) << s.msg();
    auto found = s.value()->findUser("Veteran");
    ASSERT_TRUE(found && found.value());
    EXPECT_EQ(found.value()->regTime, 1700000000);
  }
  fs::remove_all(dir);
}

}  // namespace
