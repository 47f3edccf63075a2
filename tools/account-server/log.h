#pragma once
// The server's log: one JSON object per line on standard error, with the
// time (UTC) and an event name. Callers pass names and outcomes only:
// passwords and tokens are never handed to it.
#include <cstdint>
#include <string>

#include "base/json.h"

namespace accountsrv {

void logEvent(const std::string& event, Json fields = Json::object());
// Local time as YYYY-MM-DD HH:MM:SS.
std::string localDateTime(int64_t unixSeconds);

}  // namespace accountsrv
