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
// Local time as YYYY-MM-DD HH:MM:SS.
inline std::string localDateTime() { return formatLocalTime(std::time(nullptr), "%Y-%m-%d %H:%M:%S"); }
// Local time as YYYYMMDD-HHMMSS, for file and folder names.
inline std::string stampForName() { return formatLocalTime(std::time(nullptr), "%Y%m%d-%H%M%S"); }
