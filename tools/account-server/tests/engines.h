#pragma once
// The two store engines as a test parameter, and a fresh empty database on
// each: a file in a temporary folder, or a new database on the PostgreSQL
// cluster the test program shares.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "postgres_cluster.h"

enum class Engine { sqlite, postgres };

inline std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::sqlite ? "SQLite" : "PostgreSQL";
}

#define INSTANTIATE_FOR_BOTH_ENGINES(Suite) \
  INSTANTIATE_TEST_SUITE_P(Engines, Suite, ::testing::Values(Engine::sqlite, Engine::postgres), engineName)

// A new database on the shared cluster; "" (with the test failed) when there
// is no cluster.
inline std::string freshPostgres() {
  auto& cluster = pgtest::sharedCluster();
  if (!cluster.up()) {
    ADD_FAILURE() << "no PostgreSQL for the tests: " << cluster.error();
    return "";
  }
  std::string error;
  std::string url = cluster.createDatabase(error);
  if (url.empty()) ADD_FAILURE() << "cannot create a database: " << error;
  return url;
}

// A fresh database for the engine; SQLite's file goes into `dir`.
inline std::string freshDatabase(Engine engine, const std::filesystem::path& dir) {
  return engine == Engine::sqlite ? (dir / "accounts.db").string() : freshPostgres();
}

// A test run on each engine, with a temporary folder and a fresh database.
class OnEachEngine : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tovra-acct-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    dir_ = tmpl;
    database_ = freshDatabase(GetParam(), dir_);
    ASSERT_FALSE(database_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string database_;
};

// Everything the database keeps on disk, for scanning: SQLite's file and its
// log; for PostgreSQL, the database's own files and the write-ahead log,
// after a checkpoint.
inline std::string storedBytes(Engine engine, const std::string& location) {
  std::vector<std::filesystem::path> files;
  if (engine == Engine::sqlite) {
    files = {location, location + "-wal"};
  } else {
    std::string oid;
    PGconn* c = PQconnectdb(location.c_str());
    PGresult* r = PQexec(c, "CHECKPOINT");
    PQclear(r);
    r = PQexec(c, "SELECT oid FROM pg_database WHERE datname = current_database()");
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) oid = PQgetvalue(r, 0, 0);
    PQclear(r);
    PQfinish(c);
    std::filesystem::path data = pgtest::sharedCluster().data();
    std::error_code ec;
    for (const auto& dir : {data / "base" / oid, data / "pg_wal"})
      for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    if (oid.empty() || files.empty()) ADD_FAILURE() << "cannot find the database's files";
  }
  std::string bytes;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(in), {});
  }
  return bytes;
}
