/*
 * Turns raw bytes into a request, and a form body into fields and files. parseHead splits the
 * head, then requestFromHead decodes its target and folds its fields into headers; both return 0
 * or the status to answer. MultipartReader is a state machine: feed moves through delimiter, part
 * head and part body as far as the bytes allow and carries the undecided tail to the next call.
 * finish must follow the last feed, since it is what rejects a body that was cut short.
 */
#include "wiring/wire.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "base/files.h"
#include "base/strings.h"

namespace {

// Takes an unsigned char because isalnum is undefined for negative values other than EOF.
bool isTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Returns -1 for a character that is no hex digit, which makes percentDecode keep the % as it
// stands.
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int parseHead(std::string_view text, RequestHead& out) {
  if (text.size() > kMaxHeadBytes) return 431;
  size_t eol = text.find('\n');
  std::string_view line = text.substr(0, eol);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto sp1 = line.find(' ');
  // A missing first space is passed on as npos, because npos + 1 would wrap to 0 and search from
  // the start.
  auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces are allowed, so "GET /a b HTTP/1.1" gets 400.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return 400;
  out.method = std::string(line.substr(0, sp1));
  out.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string_view version = line.substr(sp2 + 1);
  if (out.method.empty() || out.target.empty() || out.target.front() != '/') return 400;
  for (unsigned char c : out.method)
    if (!isTokenChar(c)) return 400;
  if (version == "HTTP/1.0")
    out.http10 = true;
  else if (version != "HTTP/1.1")
    return 400;
  out.fields.clear();
  size_t pos = eol == std::string_view::npos ? text.size() : eol + 1;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view f = text.substr(pos, end - pos);
    // When the last line has no newline, end is text.size() and pos lands one past it, which still
    // ends the loop.
    pos = end + 1;
    if (!f.empty() && f.back() == '\r') f.remove_suffix(1);
    if (f.empty()) continue;
    // The check runs before the field is added, so 100 fields pass and one more gets 431.
    if (out.fields.size() >= kMaxHeaderFields) return 431;
    // A name is a token right up to the colon: "Origin :" and folded
    // continuation lines are refused rather than guessed at.
    auto colon = f.find(':');
    if (colon == 0 || colon == std::string_view::npos) return 400;
    for (unsigned char c : f.substr(0, colon))
      if (!isTokenChar(c)) return 400;
    std::string_view value = trimOWS(f.substr(colon + 1));
    // Only one trailing CR was stripped above, so a CR left inside the value is refused here. Tab
    // is the one control character let through.
    for (unsigned char c : value)
      if (c == 0 || c == '\r' || (c < 0x20 && c != '\t') || c == 0x7f) return 400;
    out.fields.emplace_back(std::string(f.substr(0, colon)), std::string(value));
  }
  return 0;
}

// A % without two hex digits after it is kept, so "%41%4" gives "A%4". Decoded bytes are not
// scanned again: "%2541" gives "%41". The result may contain NUL, from "%00".
std::string percentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hexVal(s[i + 1]), l = hexVal(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += (plusIsSpace && s[i] == '+') ? ' ' : s[i];
  }
  return out;
}

int requestFromHead(const RequestHead& head, HttpRequest& req) {
  static const char* const kSingle[] = {
      "Host", "Origin", "Sec-Fetch-Site", "Sec-Fetch-Mode", "Content-Length", "Transfer-Encoding", "Content-Type"};
  req.method = head.method;
  std::string_view target = head.target;
  auto q = target.find('?');
  // Cut at the first ? before decoding, so an encoded %3F stays part of the path. A plus sign in
  // the path is left alone.
  req.path = percentDecode(target.substr(0, q), false);
  if (q != std::string_view::npos) {
    // Pairs are split before they are decoded, so an encoded & or = cannot split one:
    // "a=1&b&c=x%26y" gives a as "1", b as an empty string and c as "x&y".
    for (const auto& pair : split(std::string(target.substr(q + 1)), '&')) {
      if (pair.empty()) continue;
      auto eq = pair.find('=');
      req.query.emplace(
          percentDecode(std::string_view(pair).substr(0, eq), true),
          eq == std::string::npos ? std::string() : percentDecode(std::string_view(pair).substr(eq + 1), true));
    }
  }
  for (const auto& [name, value] : head.fields) {
    auto [it, fresh] = req.headers.emplace(name, value);
    if (fresh) continue;
    // With two values for one of these, it would be unclear which one admission or framing should
    // follow.
    for (const char* single : kSingle)
      if (ieq(name, single)) return 400;
    // Other repeated fields are joined in order of arrival: "a" and then "b" become "a, b".
    it->second += ", " + value;
  }
  return 0;
}

namespace {

// The value of parameter name in a header value such as
// `form-data; name="file"; filename="a.zip"`.
std::string headerParam(std::string_view value, std::string_view name) {
  size_t pos = 0;
  while (pos < value.size()) {
    size_t semi = value.find(';', pos);
    std::string_view part =
        trimOWS(value.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos));
    pos = semi == std::string_view::npos ? value.size() : semi + 1;
    auto eq = part.find('=');
    // Skips pieces without a value, such as the leading form-data. If no piece matches, the result
    // is empty, which the constructor takes as a failure and startPart as a text field.
    if (eq == std::string_view::npos || !ieq(trimOWS(part.substr(0, eq)), name)) continue;
    std::string_view v = trimOWS(part.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
  }
  return {};
}

}  // namespace

MultipartReader::MultipartReader(std::string_view contentType, std::string spoolDir) : spoolDir_(std::move(spoolDir)) {
  std::string boundary = headerParam(contentType, "boundary");
  // Without a usable boundary the reader starts out failed, and every feed returns false.
  if (boundary.empty() || boundary.size() > 200) state_ = State::Failed;
  delimiter_ = "\r\n--" + boundary;
  // The first delimiter may open the body: read it as if a line ended before.
  pending_ = "\r\n";
}

MultipartReader::~MultipartReader() {
  // The destructor body runs before the members are destroyed, so the stream is closed before
  // file_ goes.
  if (out_) std::fclose(out_);
}

// Always returns false so that callers can write "return fail()". A second call does no harm,
// which feed relies on when startPart has already failed. writeError_ is kept for the caller to
// read.
bool MultipartReader::fail() {
  state_ = State::Failed;
  if (out_) std::fclose(out_);
  out_ = nullptr;
  files.clear();  // their temporary files go with them
  file_ = UploadedFile{};
  return false;
}

bool MultipartReader::startPart(std::string_view head) {
  // Counts the finished parts, files and text fields together: 64 are accepted and the next one
  // fails the form.
  if (files.size() + form.size() >= kMaxParts) return fail();
  std::string name, filename, type;
  for (const auto& line : split(std::string(head), '\n')) {
    std::string_view l = line;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    auto colon = l.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = trimOWS(l.substr(0, colon)), value = trimOWS(l.substr(colon + 1));
    if (ieq(key, "Content-Disposition")) {
      name = headerParam(value, "name");
      filename = headerParam(value, "filename");
    } else if (ieq(key, "Content-Type")) {
      type = std::string(value);
    }
  }
  // A missing or empty filename makes the part a text field, held in text_ and not written to
  // disk.
  isFile_ = !filename.empty();
  fieldName_ = std::move(name);
  text_.clear();
  if (!isFile_) return true;
  file_ = UploadedFile{fieldName_, std::move(filename), std::move(type),
                       TempFile(asideName(joinPath(spoolDir_, "upload"))), 0};
  out_ = std::fopen(file_.path().c_str(), "wb");
  if (!out_) {
    writeError_ = strf("open %s: %s", file_.path().c_str(), errnoText(errno).c_str());
    return fail();
  }
  return true;
}

bool MultipartReader::emit(std::string_view data) {
  if (data.empty()) return true;
  if (!isFile_) {
    // Totals the text of all fields, not of one part, and is checked before the bytes are stored.
    formBytes_ += data.size();
    if (formBytes_ > kMaxFormBytes) return fail();
    text_.append(data);
    return true;
  }
  if (std::fwrite(data.data(), 1, data.size(), out_) != data.size()) {
    writeError_ = strf("write %s: %s", file_.path().c_str(), errnoText(errno).c_str());
    return fail();
  }
  file_.size += data.size();
  return true;
}

bool MultipartReader::endPart() {
  if (!isFile_) {
    form.emplace(std::move(fieldName_), std::move(text_));
    return true;
  }
  // fclose writes out what is still buffered, so a full disk may show only here. out_ is cleared
  // before the result is tested because the stream is gone even on failure, and fail() must not
  // close it again.
  int closed = std::fclose(out_);
  out_ = nullptr;
  if (closed != 0) {
    writeError_ = strf("write %s: %s", file_.path().c_str(), errnoText(errno).c_str());
    return fail();
  }
  files.push_back(std::move(file_));
  file_ = UploadedFile{};
  return true;
}

bool MultipartReader::feed(std::string_view data) {
  if (state_ == State::Failed) return false;
  if (state_ == State::Done) return true;  // the epilogue is ignored
  pending_.append(data);
  size_t at = 0;  // bytes of pending_ placed so far
  for (;;) {
    std::string_view rest = std::string_view(pending_).substr(at);
    if (state_ == State::Preamble || state_ == State::PartBody) {
      size_t found = rest.find(delimiter_);
      if (found == std::string_view::npos) {
        // Everything but what could be the start of a delimiter is placed.
        size_t keep = std::min(rest.size(), delimiter_.size() - 1);
        if (state_ == State::PartBody && !emit(rest.substr(0, rest.size() - keep))) return false;
        at += rest.size() - keep;
        break;
      }
      // The match starts at the CRLF before the dashes, so that line end does not become part of
      // the file or field.
      if (state_ == State::PartBody && (!emit(rest.substr(0, found)) || !endPart())) return false;
      at += found + delimiter_.size();
      state_ = State::AfterDelimiter;
    } else if (state_ == State::AfterDelimiter) {
      // Two bytes decide between the closing "--" and the CRLF that leads into another part, so a
      // single byte has to wait.
      if (rest.size() < 2) break;
      if (rest.substr(0, 2) == "--") {
        state_ = State::Done;
        pending_.clear();
        return true;
      }
      if (rest.substr(0, 2) != "\r\n") return fail();
      at += 2;
      state_ = State::PartHead;
    } else if (state_ == State::PartHead) {
      size_t end = rest.find("\r\n\r\n");
      if (end == std::string_view::npos) {
        // Keeps pending_ from growing without end when the blank line after a part head never
        // comes.
        if (rest.size() > kMaxPartHead) return fail();
        break;
      }
      if (end > kMaxPartHead || !startPart(rest.substr(0, end))) return fail();
      at += end + 4;
      state_ = State::PartBody;
    }
  }
  // Placed bytes are removed once, after the loop, because rest is a view into pending_ and
  // erasing moves the bytes under it.
  pending_.erase(0, at);
  return true;
}

bool MultipartReader::finish() {
  if (state_ == State::Done) return true;
  // A body that stops before its closing delimiter loses even the files that were complete.
  fail();
  return false;
}
