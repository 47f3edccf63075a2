#include "store.h"

#include <algorithm>

#include "base/strings.h"
#include "store_engines.h"

namespace accountsrv {

namespace {
constexpr std::string_view kSqlitePrefix = "sqlite:";
}  // namespace

bool isPostgresLocation(const std::string& location) {
  return startsWith(location, "postgresql://") || startsWith(location, "postgres://");
}

Result<std::unique_ptr<Store>> openStore(const std::string& location, const StoreOptions& options) {
  if (isPostgresLocation(location)) return openPostgresStore(location, options);
  std::string path = startsWith(location, kSqlitePrefix) ? location.substr(kSqlitePrefix.size()) : location;
  if (path.empty()) return err("no database file named");
  return openSqliteStore(path, options);
}

std::string describeLocation(const std::string& location) {
  return isPostgresLocation(location) ? describePostgres(location) : location;
}

Result<std::vector<Migration>> pendingMigrations(const std::vector<Migration>& all, int applied) {
  int newest = 0;
  for (const auto& m : all) newest = std::max(newest, m.version);
  if (applied > newest)
    return err("the database was written by a newer server (schema " + std::to_string(applied) + ", this one knows " +
               std::to_string(newest) + ")");
  std::vector<Migration> pending;
  for (const auto& m : all)
    if (m.version > applied) pending.push_back(m);
  std::sort(pending.begin(), pending.end(),
            [](const Migration& a, const Migration& b) { return a.version < b.version; });
  return pending;
}

}  // namespace accountsrv
