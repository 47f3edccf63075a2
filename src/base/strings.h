#pragma once
#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

// The formats are C99's in every build (glibc; MinGW's C99 stdio): GCC checks
// them so only under the name gnu_printf (its "printf" there is the Microsoft
// runtime's), which clang does not know.
#if defined(__clang__)
#define TOVRA_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TOVRA_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#endif

// printf-style formatting into a std::string.
std::string strf(const char* fmt, ...) TOVRA_PRINTF(1, 2);
std::string vstrf(const char* fmt, va_list ap);

std::string trim(std::string_view s);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view needle);
std::string toLowerAscii(std::string_view s);
bool equalsFoldAscii(std::string_view a, std::string_view b);
std::vector<std::string> split(std::string_view s, char sep);
std::string replaceAll(std::string s, std::string_view from, std::string_view to);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// s with every byte but the unreserved ones of RFC 3986 (letters, digits,
// "-._~") written as %XX: a value inside a URL's query or path.
std::string percentEncode(std::string_view s);
std::string hexLower(const unsigned char* data, size_t n);
// s cut to at most maxBytes without splitting a UTF-8 character, with "…"
// in place of what was cut; shorter texts unchanged.
std::string clipUtf8(std::string_view s, size_t maxBytes);
// 32 characters grouped 8-4-4-4-12 with dashes; any other length unchanged.
std::string formatUUID(const std::string& hex32);
