#include "base/json.h"

#include <cctype>
#include <limits>

bool nestingWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if ((c == '[' || c == '{') && ++depth > maxDepth) return false;
    else if (c == ']' || c == '}') depth--;
  }
  return true;
}

Result<Json> parseJson(std::string_view text) {
  // Copying and destroying a value recurse once per level: a document nested
  // tens of thousands deep would overflow the stack long after parsing.
  if (!nestingWithin(text, kMaxJsonDepth)) return err("JSON nested too deeply");
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

std::string dumpCompactEscaped(const Json& v) {
  std::string raw = v.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Outside strings compact JSON never holds these characters, so a plain
  // pass over the text only touches string contents.
  std::string out;
  out.reserve(raw.size() + 16);
  for (char c : raw) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

std::string dumpIndented(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string jStr(const Json& obj, std::string_view key, std::string fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

long long jInt(const Json& obj, std::string_view key, long long fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return fallback;
  if (it->is_number_float()) return truncatedInt(it->get<double>());
  return it->get<long long>();
}

long long truncatedInt(double v) {
  if (!(v == v)) return 0;  // NaN
  if (v >= 0x1p63) return std::numeric_limits<long long>::max();
  if (v < -0x1p63) return std::numeric_limits<long long>::min();
  return static_cast<long long>(v);
}

const Json* jFindCI(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto exact = obj.find(key);
  if (exact != obj.end()) return &*exact;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; i++)
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(key[i]));
    if (same) return &*it;
  }
  return nullptr;
}

std::string Lenient::str(std::string_view key) const {
  const Json* v = find(key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

long long Lenient::integer(std::string_view key) const {
  const Json* v = find(key);
  if (!v || !v->is_number()) return 0;
  return v->is_number_float() ? truncatedInt(v->get<double>()) : v->get<long long>();
}

bool Lenient::boolean(std::string_view key) const {
  const Json* v = find(key);
  return v && v->is_boolean() && v->get<bool>();
}
