#pragma once
// One line per event on standard error, with the local time. Callers pass
// names and outcomes only: passwords and tokens are never handed to it.
#include <cstdint>
#include <string>

namespace accountsrv {

void logLine(const std::string& text);
// Local time as YYYY-MM-DD HH:MM:SS.
std::string localDateTime(int64_t unixSeconds);

}  // namespace accountsrv
