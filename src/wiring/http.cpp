/*
 * Turns request data into values and results into replies. A RequestBody checks its text once,
 * notes where each top-level member lies, and parses a member when it is asked for; once json()
 * has built the whole value, that value answers instead. These caches are filled inside const
 * methods without a lock, so one body belongs to one thread. On the way out, errors pass through a
 * table of statuses and JSON replies go through writeJSON.
 */
#include "wiring/http.h"

#include <algorithm>
#include <cctype>

#include "base/strings.h"

// Orders header names for the map, so "Host" and "host" are one key. When one name is a prefix of
// the other, the shorter comes first. The cast matters because tolower is undefined for negative
// char values.
bool CaseLess::operator()(const std::string& a, const std::string& b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++) {
    int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::string HttpRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string HttpRequest::param(const std::string& name) const {
  auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}

// The first upload of that field, or null. The pointer leads into the request and must not outlive
// it.
const UploadedFile* HttpRequest::file(const std::string& field) const {
  for (const auto& f : files)
    if (f.field == field) return &f;
  return nullptr;
}

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view t, size_t i) {
  while (i < t.size() && space(t[i])) i++;
  return i;
}

// From the opening quote to just past the closing one.
size_t skipString(std::string_view t, size_t i) {
  // A backslash skips the character after it, so an escaped quote does not end the string: for
  // "a\"b" starting at 0 the result is 6. Relies on the closing quote being there.
  for (i++; i < t.size() && t[i] != '"'; i++)
    if (t[i] == '\\') i++;
  return i + 1;
}

// Past the value starting at i, in text already known to be valid JSON.
size_t skipValue(std::string_view t, size_t i) {
  if (t[i] == '"') return skipString(t, i);
  if (t[i] != '{' && t[i] != '[') {
    while (i < t.size() && !space(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') i++;
    return i;
  }
  // Counts both bracket kinds together, which is enough in valid JSON: {"a":[1]} goes 1, 2, 1, 0
  // and stops after the last brace. Strings are jumped whole, so brackets inside them do not
  // count.
  int depth = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c == '"') {
      i = skipString(t, i);
      continue;
    }
    i++;
    if (c == '{' || c == '[') depth++;
    if ((c == '}' || c == ']') && --depth == 0) break;
  }
  return i;
}

// Takes every event and keeps nothing: the syntax check alone.
struct Validator {
  using string_t = Json::string_t;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  // Returning false ends the parse with a false result; the other events return true to carry on.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

// Whether parseJson would accept text, found without building the value.
bool validJson(std::string_view text) {
  if (!nestingWithin(text, kMaxJsonDepth)) return false;
  Validator v;
  try {
    return Json::sax_parse(text.begin(), text.end(), &v);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// Runs once and is kept. Invalid text puts i at the end, so it reads as not an object and has no
// members.
const RequestBody::Scan& RequestBody::scan() const {
  if (scan_) return *scan_;
  Scan& sc = scan_.emplace();
  sc.valid = validJson(text_);
  std::string_view t = text_;
  size_t i = sc.valid ? skipSpace(t, 0) : t.size();
  sc.object = i < t.size() && t[i] == '{';
  if (!sc.object) return sc;
  i = skipSpace(t, i + 1);
  // In {"a":1, "b":2} the key "a" spans 1 to 4, its value 5 to 6, and the next key starts at 8.
  // The closing brace is not a quote and ends the loop.
  while (i < t.size() && t[i] == '"') {
    size_t keyEnd = skipString(t, i);
    std::string_view quoted = t.substr(i, keyEnd - i), key = quoted.substr(1, quoted.size() - 2);
    // A key with escapes has to be decoded to be comparable, and its view needs storage that stays
    // put: a deque leaves earlier strings in place as it grows, where a vector could move them.
    // Other keys are views into text_.
    if (key.find('\\') != std::string_view::npos)
      key = sc.unescaped.emplace_back(Json::parse(quoted).get<std::string>());
    size_t begin = skipSpace(t, skipSpace(t, keyEnd) + 1);  // past the colon
    size_t end = skipValue(t, begin);
    sc.members.push_back(Member{key, begin, end, std::nullopt});
    i = skipSpace(t, end);
    if (i < t.size() && t[i] == ',') i = skipSpace(t, i + 1);
  }
  return sc;
}

// Parses a member on first use and keeps the result. The pointer must not be held across a call to
// only(), which may take the value away.
const Json* RequestBody::valueOf(const Member& m) const {
  if (!m.value) {
    auto v = parseJson(std::string_view(text_).substr(m.begin, m.end - m.begin));
    m.value = v.ok() ? std::move(*v) : Json();
  }
  return &*m.value;
}

const Json* RequestBody::find(std::string_view key) const {
  if (json_) return jFindCI(*json_, key);
  const auto& members = scan().members;
  // As the whole value would answer: a repeated key holds its last value; an
  // exact match wins over one found without regard to case.
  auto last = [&](std::string_view k) -> const Json* {
    for (size_t i = members.size(); i-- > 0;)
      if (members[i].key == k) return valueOf(members[i]);
    return nullptr;
  };
  if (const Json* v = last(key)) return v;
  // The first spelling that matches decides, then the last member with that spelling answers:
  // asked for "port", {"Port":1,"PORT":2,"Port":3} gives 3.
  for (const auto& m : members)
    if (equalsFoldAscii(m.key, key)) return last(m.key);
  return nullptr;
}

Json RequestBody::only(std::span<const std::string_view> keys) const {
  auto named = [&](std::string_view k) {
    return std::any_of(keys.begin(), keys.end(), [&](std::string_view n) { return equalsFoldAscii(k, n); });
  };
  Json out = Json::object();
  if (json_ && json_->is_object()) {
    for (auto it = json_->begin(); it != json_->end(); ++it)
      if (named(it.key())) out[it.key()] = *it;
    return out;
  }
  // Reached for anything but an object. Text starting with "[" gives an empty array, a lone value
  // comes back as it is, and other invalid text becomes an empty object.
  if (!scan().object) {
    size_t i = skipSpace(text_, 0);
    return i < text_.size() && text_[i] == '[' ? Json::array() : json();
  }
  for (const auto& m : scan().members)
    if (named(m.key)) {
      // Moved out rather than copied: a later question parses it again.
      valueOf(m);
      // Members keep the spelling of the body, and a repeated key overwrites the earlier value.
      out[std::string(m.key)] = std::move(*m.value);
      // Without the reset the optional would still hold the moved-from value, and valueOf would
      // hand that out instead of parsing again.
      m.value.reset();
    }
  return out;
}

const Json& RequestBody::json() const {
  if (!json_) {
    // Built whole, the value answers the other questions too.
    bool known = scan_.has_value(), ok = false;
    Json v = Json::object();
    if (!known || scan_->valid)
      if (auto j = parseJson(text_); j.ok()) v = std::move(*j), ok = true;
    // The member list stays empty here, which is fine because find and only ask json_ first.
    if (!known) scan_.emplace(Scan{ok, ok && v.is_object(), {}, {}});
    json_ = std::move(v);
  }
  return *json_;
}

// Replaces a header already set under the same spelling, so writeJSON's Cache-Control overrides an
// earlier one.
void HttpResponse::setHeader(const std::string& name, const std::string& value) {
  for (auto& h : headers)
    if (h.first == name) {
      h.second = value;
      return;
    }
  headers.emplace_back(name, value);
}

void writeJSON(HttpResponse& res, int status, const Json& value) {
  res.status = status;
  res.contentType = "application/json; charset=utf-8";
  res.setHeader("Cache-Control", "no-store");
  res.body = dumpCompactEscaped(value) + "\n";
}

void writeText(HttpResponse& res, int status, const std::string& contentType, std::string body) {
  res.status = status;
  res.contentType = contentType;
  res.body = std::move(body);
}

int httpStatusOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::BadRequest: return 400;
    case ErrorKind::NotFound: return 404;
    case ErrorKind::Conflict: return 409;
    case ErrorKind::Busy: return 409;
    // A refusal is sent as 200, so a client must look at "ok" in the body and not only at the
    // status.
    case ErrorKind::Refused: return 200;
    case ErrorKind::Failed: return 500;
    case ErrorKind::WrongMethod: return 405;
  }
  return 500;
}

void writeError(HttpResponse& res, const Error& e, const Json& extra) {
  Json body{{"ok", false}, {"msg", e.msg}};
  // Written after the two fixed keys, so an extra named "ok" or "msg" replaces them.
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  writeJSON(res, httpStatusOf(e.kind), body);
}

void writeNotFoundText(HttpResponse& res) {
  writeText(res, httpStatusOf(ErrorKind::NotFound), "text/plain; charset=utf-8", "404 page not found\n");
}

void writeResult(HttpResponse& res, const Result<Json>& r) {
  if (!r.ok()) return writeError(res, r.error());
  writeJSON(res, 200, r.value());
}
