#pragma once
// JSON: nlohmann's ordered flavour everywhere, so files and replies keep the
// field order of their records.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

using Json = nlohmann::ordered_json;

// Deeper documents are refused before parsing.
inline constexpr int kMaxJsonDepth = 512;
// Whether no array or object in text is nested deeper than maxDepth.
bool nestingWithin(std::string_view text, int maxDepth);
// Parses text; a syntax error or too deep a nesting becomes an Error.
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
// A JSON number with a fraction as an integer: truncated, and held within the
// integer's range (a cast of a larger value would be undefined).
long long truncatedInt(double v);
// Key matched without regard to ASCII case (request bodies decoded that way).
const Json* jFindCI(const Json& obj, std::string_view key);

// A value read leniently: another type (or none) reads as the zero value;
// numbers with a fraction are truncated (within range).
std::string lenientStr(const Json* v);
long long lenientInt(const Json* v);
bool lenientBool(const Json* v);

// The one lenient reading of an object from outside (request bodies, patches):
// keys matched without regard to ASCII case, and a key that is missing or
// holds another type reads as the zero value. A non-object reads as empty.
class Lenient {
 public:
  explicit Lenient(const Json& obj) : obj_(obj) {}
  const Json* find(std::string_view key) const { return jFindCI(obj_, key); }
  std::string str(std::string_view key) const { return lenientStr(find(key)); }
  long long integer(std::string_view key) const { return lenientInt(find(key)); }
  bool boolean(std::string_view key) const { return lenientBool(find(key)); }

 private:
  const Json& obj_;
};
