#pragma once
// JSON: nlohmann's ordered flavour everywhere, so files and replies keep the
// field order of their records.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

using Json = nlohmann::ordered_json;

// Parses text; a syntax error becomes an Error with the parser's text.
Result<Json> parseJson(std::string_view text);

// Compact encoding with "<", ">" and "&" written as \u003c, \u003e, \u0026,
// followed by nothing (callers add the line break where a format wants one).
std::string dumpCompactEscaped(const Json& v);

// Two-space indented encoding used for every state file.
std::string dumpIndented(const Json& v);

// Lenient field readers for request bodies and the game's own documents:
// a missing key or a value of another type yields the fallback.
std::string jStr(const Json& obj, std::string_view key, std::string fallback = "");
long long jInt(const Json& obj, std::string_view key, long long fallback = 0);
bool jBool(const Json& obj, std::string_view key, bool fallback = false);
// A JSON number with a fraction as an integer: truncated, and held within the
// integer's range (a cast of a larger value would be undefined).
long long truncatedInt(double v);
// Key matched without regard to ASCII case (request bodies decoded that way).
const Json* jFindCI(const Json& obj, std::string_view key);
