#pragma once
#include <cstdint>
#include <string>

int64_t nowMs();
int64_t nowUnixNanos();
int64_t nowUnix();
// Local time of day, HH:MM:SS.
std::string clockHMS();
// Local time as YYYY-MM-DD HH:MM:SS.
std::string localDateTime();
// Local time as YYYYMMDD-HHMMSS, for file and folder names.
std::string stampForName();
