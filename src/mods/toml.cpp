/*
 * Parses TOML in one pass with a recursive-descent parser that builds a Json tree as it reads. The
 * main loop takes one statement at a time: a header selects the table in force, and a key with its
 * value is stored below that table. Values recurse through arrays and inline tables, while strings
 * and scalars are read at the cursor. All methods share that cursor and a line counter, so each
 * must leave the cursor just past what it consumed. The first error ends the parse and no partial
 * tree is returned.
 */
#include "mods/toml.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/strings.h"

namespace {

// Bounds the recursion between value(), array() and inlineTable(), so deeply nested input ends in
// an error and not in an exhausted stack.
constexpr int kMaxDepth = 64;

// Expects a code point of at most 0x10FFFF outside the surrogate range; the escape code in
// basicString checks this first.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+00E9, for example: 0xE9 >> 6 is 3, giving C3, and the low six bits 0x29 give A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC becomes E2 82 AC: the top four bits, then two groups of six.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool bareKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<Json> run() {
    Json root = Json::object();
    // Kept as a path and empty until the first header, which makes tableAt return the root.
    std::vector<std::string> table;  // the header in force
    while (true) {
      skipBlank();
      if (eof()) break;
      if (peek() == '\n') {
        next();
        continue;
      }
      if (peek() == '[') {
        // The two brackets must touch, and so must the closing pair tested below.
        bool array = peek(1) == '[';
        i_ += array ? 2 : 1;
        skipBlank();
        auto path = keyPath();
        if (!path.ok()) return path.error();
        skipBlank();
        if (peek() != ']' || (array && peek(1) != ']')) return fail("表头缺少 ]");
        i_ += array ? 2 : 1;
        // Creates the table at its header, so one without any keys still appears in the result.
        if (Status st = openTable(root, *path, array); !st.ok()) return st.error();
        if (!endOfLine()) return fail("表头后有多余内容");
        table = std::move(*path);
        continue;
      }
      auto path = keyPath();
      if (!path.ok()) return path.error();
      skipBlank();
      if (peek() != '=') return fail("键后缺少 =");
      next();
      skipBlank();
      auto v = value(0);
      if (!v.ok()) return v.error();
      // Looked up again for every pair, so no pointer into the tree is held while array elements
      // may move.
      Json* at = tableAt(root, table);
      if (!at) return fail("表头指向的不是表");
      if (Status st = assign(*at, *path, std::move(*v)); !st.ok()) return st.error();
      if (!endOfLine()) return fail("值后有多余内容");
    }
    return root;
  }

 private:
  bool eof() const { return i_ >= s_.size(); }
  // Past the end this gives '\0', so callers can compare characters ahead without a bounds check.
  char peek(size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
  // Does not check for the end of the text: callers must know that a character is left.
  char next() {
    char c = s_[i_++];
    if (c == '\n') line_++;
    return c;
  }
  // Names the line the cursor has reached, which for an unclosed multi-line string is not the line
  // where it began.
  Error fail(const std::string& what) const { return err(strf("TOML 第 %d 行：%s", line_, what.c_str())); }

  // Spaces, tabs, a comment, and a "\r" before the line's end.
  void skipBlank() {
    // Stops in front of a '\n', also after a comment, so that run() and endOfLine() can see where
    // the statement ends.
    while (!eof()) {
      char c = peek();
      if (c == ' ' || c == '\t' || (c == '\r' && peek(1) == '\n')) {
        i_++;
      } else if (c == '#') {
        while (!eof() && peek() != '\n') i_++;
      } else {
        break;
      }
    }
  }
  // Blank space including line breaks (inside arrays).
  void skipSpace() {
    for (;;) {
      skipBlank();
      if (peek() == '\n' || peek() == '\r')
        next();
      else
        break;
    }
  }
  // The end of the text counts as a line's end, so the last line needs no break.
  bool endOfLine() {
    skipBlank();
    if (eof()) return true;
    if (peek() != '\n') return false;
    next();
    return true;
  }

  Result<std::string> key() {
    if (peek() == '"') return basicString();
    if (peek() == '\'') return literalString();
    size_t start = i_;
    while (!eof() && bareKeyChar(peek())) i_++;
    // A bare key needs at least one character; an empty key has to be written with quotes.
    if (i_ == start) return fail("缺少键名");
    return std::string(s_.substr(start, i_ - start));
  }
  // Dots inside quotes do not split: a."b.c".d gives a, b.c and d. The result holds at least one
  // key, which openTable and assign rely on when they take back().
  Result<std::vector<std::string>> keyPath() {
    std::vector<std::string> out;
    for (;;) {
      auto k = key();
      if (!k.ok()) return k.error();
      out.push_back(std::move(*k));
      skipBlank();
      if (peek() != '.') return out;
      next();
      skipBlank();
    }
  }

  // Past the opening quote(s) of a string; whether it is the multi-line
  // form, whose line break right after the quotes is not part of it.
  bool openString(char quote) {
    // The empty string "" is followed by something other than a third quote, so it takes the
    // single form and the caller then meets its closing quote at once.
    bool multi = s_.substr(i_, 3) == std::string(3, quote);
    i_ += multi ? 3 : 1;
    if (multi && peek() == '\r' && peek(1) == '\n') i_++;
    if (multi && peek() == '\n') next();
    return multi;
  }

  Result<std::string> basicString() {
    bool multi = openString('"');
    std::string out;
    for (;;) {
      if (eof()) return fail("字符串没有结束");
      char c = peek();
      if (multi && s_.substr(i_, 3) == "\"\"\"") {
        i_ += 3;
        // Up to two quotes may end the content right before the closing three.
        while (peek() == '"' && out.size() < s_.size()) out += next();
        return out;
      }
      if (!multi && c == '"') {
        next();
        return out;
      }
      if (!multi && c == '\n') return fail("字符串没有结束");
      next();
      if (c != '\\') {
        out += c;
        continue;
      }
      if (eof()) return fail("字符串没有结束");
      char e = next();
      switch (e) {
        case 'b': out += '\b'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'f': out += '\f'; break;
        case 'r': out += '\r'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'u':
        case 'U': {
          size_t n = e == 'u' ? 4 : 8;
          // Checked before substr, which would otherwise return fewer than n characters near the
          // end of the text.
          if (i_ + n > s_.size()) return fail("转义不完整");
          std::string hex(s_.substr(i_, n));
          char* end = nullptr;
          unsigned long cp = std::strtoul(hex.c_str(), &end, 16);
          // Surrogates have no UTF-8 form of their own, and 0x10FFFF is the last code point.
          if (end != hex.c_str() + n || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail("无效的转义");
          i_ += n;
          appendUtf8(out, static_cast<uint32_t>(cp));
          break;
        }
        default:
          if (multi && (e == ' ' || e == '\t' || e == '\r' || e == '\n')) {
            // A line-ending backslash: the break and the blank space after it go.
            if (e == '\n') line_++;
            while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')) next();
            break;
          }
          return fail("无效的转义");
      }
    }
  }

  // Has no escapes: a backslash goes into the result like any other character.
  Result<std::string> literalString() {
    bool multi = openString('\'');
    std::string out;
    for (;;) {
      if (eof()) return fail("字符串没有结束");
      if (multi && s_.substr(i_, 3) == "'''") {
        i_ += 3;
        while (peek() == '\'') out += next();
        return out;
      }
      if (!multi && peek() == '\'') {
        next();
        return out;
      }
      if (!multi && peek() == '\n') return fail("字符串没有结束");
      out += next();
    }
  }

  Result<Json> value(int depth) {
    // A top-level value has depth 0 and each array or inline table adds one, so a value at depth
    // 64 is accepted and one at 65 is refused.
    if (depth > kMaxDepth) return fail("嵌套过深");
    char c = peek();
    if (c == '"') {
      auto s = basicString();
      if (!s.ok()) return s.error();
      return Json(std::move(*s));
    }
    if (c == '\'') {
      auto s = literalString();
      if (!s.ok()) return s.error();
      return Json(std::move(*s));
    }
    if (c == '[') return array(depth);
    if (c == '{') return inlineTable(depth);
    return scalar();
  }

  Result<Json> array(int depth) {
    next();
    Json out = Json::array();
    for (;;) {
      skipSpace();
      if (eof()) return fail("数组没有结束");
      // Tested at the start of every round, which accepts the empty array as well as a trailing
      // comma, as in [1, 2,].
      if (peek() == ']') {
        next();
        return out;
      }
      auto v = value(depth + 1);
      if (!v.ok()) return v.error();
      out.push_back(std::move(*v));
      skipSpace();
      if (peek() == ',') {
        next();
      } else if (peek() != ']') {
        return fail("数组元素之间缺少逗号");
      }
    }
  }

  Result<Json> inlineTable(int depth) {
    next();
    Json out = Json::object();
    skipBlank();
    // Only an empty table may close here. After a comma keyPath must find a key, so {a = 1,} is an
    // error.
    if (peek() == '}') {
      next();
      return out;
    }
    for (;;) {
      // Uses skipBlank and not skipSpace, so a line break between the members is an error, unlike
      // in an array.
      skipBlank();
      auto path = keyPath();
      if (!path.ok()) return path.error();
      skipBlank();
      if (peek() != '=') return fail("键后缺少 =");
      next();
      skipBlank();
      auto v = value(depth + 1);
      if (!v.ok()) return v.error();
      if (Status st = assign(out, *path, std::move(*v)); !st.ok()) return st.error();
      skipBlank();
      if (peek() == '}') {
        next();
        return out;
      }
      if (peek() != ',') return fail("内联表缺少逗号或 }");
      next();
    }
  }

  // Numbers, booleans, dates and times (kept as their text).
  Result<Json> scalar() {
    size_t start = i_;
    while (!eof()) {
      char c = peek();
      // The delimiter is left unread, since the enclosing array, inline table or line still has to
      // check it.
      if (c == ',' || c == ']' || c == '}' || c == '#' || c == '\n' || c == '\r' || c == '\t') break;
      // A space belongs to the value only between a date and its time.
      if (c == ' ' && !(i_ - start == 10 && std::isdigit((unsigned char)peek(1)))) break;
      i_++;
    }
    std::string tok(s_.substr(start, i_ - start));
    if (tok.empty()) return fail("缺少值");
    if (tok == "true") return Json(true);
    if (tok == "false") return Json(false);
    if (tok == "inf" || tok == "+inf") return Json(HUGE_VAL);
    if (tok == "-inf") return Json(-HUGE_VAL);
    if (tok == "nan" || tok == "+nan" || tok == "-nan") return Json(0.0);
    // Length 8 is the shortest time, 07:32:00, and makes the indexes 2 and 4 valid. This runs
    // before the number parsing, so 1979-05-27 stays text.
    if (std::isdigit((unsigned char)tok[0]) && tok.size() >= 8 && (tok[4] == '-' || tok[2] == ':')) return Json(tok);
    std::string digits;
    for (char c : tok)
      if (c != '_') digits += c;
    int base = 10;
    size_t at = (digits[0] == '+' || digits[0] == '-') ? 1 : 0;
    // More than two characters must follow the sign, so a bare "0x" keeps its prefix and fails as
    // a number. In 0x1F the prefix is removed and 1F is read in base 16, giving 31.
    if (digits.size() > at + 2 && digits[at] == '0' &&
        (digits[at + 1] == 'x' || digits[at + 1] == 'o' || digits[at + 1] == 'b')) {
      base = digits[at + 1] == 'x' ? 16 : digits[at + 1] == 'o' ? 8 : 2;
      digits.erase(at, 2);
    }
    char* end = nullptr;
    // strtoll leaves errno alone on success, so an old ERANGE would make a good number look
    // overflowed.
    errno = 0;
    long long n = std::strtoll(digits.c_str(), &end, base);
    // The test for empty digits matters for a token such as "_": with nothing to parse, end equals
    // the start and it would pass as 0.
    if (end == digits.c_str() + digits.size() && errno == 0 && !digits.empty()) return Json(n);
    if (base == 10) {
      double d = std::strtod(digits.c_str(), &end);
      // A point or exponent is required, so 9223372036854775808, too big for long long, is an
      // error and not a rounded double.
      if (end == digits.c_str() + digits.size() && !digits.empty() && digits.find_first_of(".eE") != std::string::npos)
        return Json(d);
    }
    return fail("无法识别的值：" + tok);
  }

  // The table a header names: arrays of tables continue in their last element.
  static Json* tableAt(Json& root, const std::vector<std::string>& path) {
    Json* node = &root;
    for (const auto& k : path) {
      if (!node->is_object()) return nullptr;
      // A missing key is created here as null, which is not an object, so the result is nullptr.
      // openTable relies on this and turns such nulls into tables.
      node = &(*node)[k];
      if (node->is_array()) {
        if (node->empty() || !node->back().is_object()) return nullptr;
        node = &node->back();
      }
    }
    return node->is_object() ? node : nullptr;
  }

  Status openTable(Json& root, const std::vector<std::string>& path, bool array) {
    // All but the last name; the last one is the slot that this header opens.
    std::vector<std::string> parent(path.begin(), path.end() - 1);
    Json* at = tableAt(root, parent);
    if (!at) {
      // Parents named only by this header are made on the way.
      Json* node = &root;
      for (const auto& k : parent) {
        if (!node->is_object()) return fail("表头指向的不是表");
        Json& child = (*node)[k];
        if (child.is_null()) child = Json::object();
        // Steps into the newest element of an array of tables, so after two [[a]] headers [a.b]
        // belongs to the second.
        node = child.is_array() && !child.empty() ? &child.back() : &child;
      }
      at = node->is_object() ? node : nullptr;
      if (!at) return fail("表头指向的不是表");
    }
    Json& slot = (*at)[path.back()];
    if (array) {
      if (slot.is_null()) slot = Json::array();
      if (!slot.is_array()) return fail("表数组与已有的值同名：" + path.back());
      // Every [[x]] header appends its own table, and tableAt then resolves x to this last element
      // for the pairs that follow.
      slot.push_back(Json::object());
    } else {
      // An existing table is kept with its contents, so [a] may follow [a.b], which already
      // created a.
      if (slot.is_null()) slot = Json::object();
      if (!slot.is_object()) return fail("表与已有的值同名：" + path.back());
    }
    return {};
  }

  // Dotted keys create the tables between: a.b = 1 makes a, if needed, and stores b in it. Used
  // for lines below a header and for inline tables alike.
  Status assign(Json& table, const std::vector<std::string>& path, Json v) {
    Json* node = &table;
    for (size_t k = 0; k + 1 < path.size(); k++) {
      Json& child = (*node)[path[k]];
      if (child.is_null()) child = Json::object();
      if (!child.is_object()) return fail("键与已有的值同名：" + path[k]);
      node = &child;
    }
    // Has to come before the store, because indexing with [] would itself create the key. A
    // repeated key is refused, so the first value is never overwritten.
    if (node->contains(path.back())) return fail("重复的键：" + path.back());
    (*node)[path.back()] = std::move(v);
    return {};
  }

  // Only a view: the caller's text must outlive the parser.
  std::string_view s_;
  size_t i_ = 0;
  // Advanced by next(), so code that moves i_ directly should not step over a line break.
  int line_ = 1;
};

}  // namespace

// A fresh Parser for each call, as run() leaves the cursor where it stopped. The strings in the
// result are copies, so text may be freed afterwards.
Result<Json> parseToml(std::string_view text) { return Parser(text).run(); }
