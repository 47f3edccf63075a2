#pragma once
// The two engines behind openStore().
#include <memory>
#include <string>

#include "store.h"

namespace accountsrv {

Result<std::unique_ptr<Store>> openSqliteStore(const std::string& path, const StoreOptions& options);
Result<std::unique_ptr<Store>> openPostgresStore(const std::string& url, const StoreOptions& options);
// The URL's parts without its password.
std::string describePostgres(const std::string& url);

}  // namespace accountsrv
