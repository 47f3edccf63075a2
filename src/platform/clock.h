#pragma once
// Local time, formatted with strftime patterns. The conversion to local time
// differs per platform (localtime_r / localtime_s).
#include <ctime>
#include <string>

// t as local time in the strftime pattern fmt; empty when t cannot be
// converted.
std::string formatLocalTime(std::time_t t, const char* fmt);

// Local time of day, HH:MM:SS.
inline std::string clockHMS() { return formatLocalTime(std::time(nullptr), "%H:%M:%S"); }
