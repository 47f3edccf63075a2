#include "base/json.h"

#include <cctype>
#include <limits>
#include <unordered_map>
#include <vector>

bool nestingWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"')
      inString = true;
    else if ((c == '[' || c == '{') && ++depth > maxDepth)
      return false;
    else if (c == ']' || c == '}')
      depth--;
  }
  return true;
}

namespace {

// Builds an ordered value in one pass. The ordered map looks each key up by
// walking the object, so the library's own builder costs the square of an
// object's key count (60,000 keys: seconds); here a large object gets a hash
// index while it is built. A repeated key keeps its first place and takes
// the last value, as the library's builder does.
class OrderedBuilder {
 public:
  using string_t = Json::string_t;
  Json root;
  std::string error;

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Json::number_integer_t v) { return put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
  bool number_float(Json::number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) {
    stack_.push_back(Frame{place(Json::object()), {}});
    return true;
  }
  bool key(string_t& k) {
    Frame& f = stack_.back();
    auto& obj = f.v->get_ref<Json::object_t&>();
    auto& items = static_cast<Items&>(obj);
    constexpr size_t kIndexFrom = 16;
    if (f.index.empty() && items.size() >= kIndexFrom)
      for (size_t i = 0; i < items.size(); i++) f.index.emplace(items[i].first, i);
    if (!f.index.empty()) {
      auto [it, fresh] = f.index.emplace(k, items.size());
      if (!fresh) return slot(&items[it->second].second);
    } else {
      for (auto& item : items)
        if (item.first == k) return slot(&item.second);
    }
    items.emplace_back(std::move(k), nullptr);
    return slot(&items.back().second);
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    stack_.push_back(Frame{place(Json::array()), {}});
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }

 private:
  using Items = std::vector<std::pair<const std::string, Json>>;
  struct Frame {
    Json* v;
    std::unordered_map<std::string, size_t> index;
  };
  std::vector<Frame> stack_;
  Json* pending_ = nullptr;  // the object member whose key came last

  bool slot(Json* p) {
    pending_ = p;
    return true;
  }
  Json* place(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& top = *stack_.back().v;
    if (top.is_array()) {
      top.get_ref<Json::array_t&>().push_back(std::move(v));
      return &top.get_ref<Json::array_t&>().back();
    }
    *pending_ = std::move(v);
    return pending_;
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
};

}  // namespace

Result<Json> parseJson(std::string_view text) {
  // Copying and destroying a value recurse once per level: a document nested
  // tens of thousands deep would overflow the stack long after parsing.
  if (!nestingWithin(text, kMaxJsonDepth)) return err("JSON nested too deeply");
  OrderedBuilder b;
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &b)) return err(b.error.empty() ? "invalid JSON" : b.error);
  } catch (const std::exception& e) {
    return err(e.what());
  }
  return std::move(b.root);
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

std::string lenientStr(const Json* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }

long long lenientInt(const Json* v) {
  if (!v || !v->is_number()) return 0;
  return v->is_number_float() ? truncatedInt(v->get<double>()) : v->get<long long>();
}

bool lenientBool(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }
