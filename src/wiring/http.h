#pragma once
// Our own small HTTP interface; the server library stays behind server.cpp.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/result.h"

// A file part of a multipart form, written to a temporary file as it arrived
// (removed with the request unless a handler renames it away).
struct UploadedFile {
  std::string field, filename, contentType;
  TempFile spool;
  uint64_t size = 0;
  const std::string& path() const { return spool.path(); }
};

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct HttpRequest {
  std::string method;
  std::string path;  // decoded, without the query
  std::multimap<std::string, std::string> query;
  std::map<std::string, std::string, CaseLess> headers;
  std::string body;
  std::vector<UploadedFile> files;               // multipart uploads
  std::multimap<std::string, std::string> form;  // multipart text fields

  std::string header(const std::string& name) const;
  std::string param(const std::string& name) const;  // first query value
  const UploadedFile* file(const std::string& field) const;
};

// A request body read the one lenient way (as Lenient): a body that is not a
// JSON object, or nests too deeply, reads as empty; decoded() tells the routes
// that refuse such a body.
// Most routes read a few top-level keys of a body that may be anything up to
// its limit: the body is checked and its top-level members located without
// building values, and a member's value is built when it is first read. The
// whole value is built only for json().
class RequestBody {
 public:
  explicit RequestBody(const HttpRequest& req) : text_(req.body) {}
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;

  // The body is a JSON object (the usual case) / is JSON at all.
  bool decoded() const { return scan().object; }
  bool parsed() const { return scan().valid; }
  // The parsed value (an empty object when the body is not JSON).
  const Json& json() const;
  // A top-level member, its key matched without regard to case (an exact
  // match first); null when absent or the body is not an object.
  const Json* find(std::string_view key) const;
  // As Lenient: another type reads as the zero value; numbers with a
  // fraction are truncated (within range).
  std::string str(std::string_view key) const { return lenientStr(find(key)); }
  long long integer(std::string_view key) const { return lenientInt(find(key)); }
  bool boolean(std::string_view key) const { return lenientBool(find(key)); }
  // Only the members named (matched without regard to case, repeats as the
  // whole value would keep them), as an object: the rest of the body is
  // checked but never built. A body that is not an object comes back whole,
  // except an array, which comes back empty.
  Json only(std::span<const std::string_view> keys) const;

 private:
  struct Member {
    std::string_view key;       // into the text, or into unescaped_
    size_t begin = 0, end = 0;  // the value's text
    mutable std::optional<Json> value;
  };
  struct Scan {
    bool valid = false, object = false;
    std::vector<Member> members;  // every one, repeats included
    std::deque<std::string> unescaped;
  };
  const Scan& scan() const;
  const Json* valueOf(const Member& m) const;

  std::string text_;
  mutable std::optional<Scan> scan_;
  mutable std::optional<Json> json_;
};

// Incremental writer for streamed replies (the event stream, downloads).
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  virtual bool write(std::string_view data) = 0;  // false once the client is gone
  // Whether the client has closed its end, noticed without writing.
  virtual bool gone() { return false; }
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string contentType;
  std::string body;
  // When set, the reply is streamed: headers first, then this writes the
  // body until it returns.
  std::function<void(StreamWriter&)> stream;

  void setHeader(const std::string& name, const std::string& value);
};

using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

// writeJSON: the one way every JSON reply is written.
void writeJSON(HttpResponse& res, int status, const Json& value);

// The HTTP status of each kind of error (the one table).
int httpStatusOf(ErrorKind kind);
// {"ok": false, "msg"} with the status of the error's kind; extra keys are
// added to the reply.
void writeError(HttpResponse& res, const Error& e, const Json& extra = Json::object());
// A success is 200 with the value (an object with "ok": true); a failure as
// writeError.
void writeResult(HttpResponse& res, const Result<Json>& r);
void writeText(HttpResponse& res, int status, const std::string& contentType, std::string body);
// The plain-text reply of a page or file that is not there.
void writeNotFoundText(HttpResponse& res);
