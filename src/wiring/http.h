#pragma once
// Our own small HTTP interface; the server library stays behind server.cpp.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

struct UploadedFile {
  std::string field, filename, contentType, content;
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

// A request body read the one lenient way (Lenient): a body that is not a
// JSON object, or nests too deeply, reads as empty; decoded() tells the routes
// that refuse such a body.
class RequestBody {
 public:
  explicit RequestBody(const HttpRequest& req);
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;

  // The body is a JSON object (the usual case) / is JSON at all.
  bool decoded() const { return parsed_ && json_.is_object(); }
  bool parsed() const { return parsed_; }
  // The parsed value (an empty object when the body is not JSON).
  const Json& json() const { return json_; }
  const Lenient& fields() const { return fields_; }
  const Json* find(std::string_view key) const { return fields_.find(key); }
  std::string str(std::string_view key) const { return fields_.str(key); }
  long long integer(std::string_view key) const { return fields_.integer(key); }
  bool boolean(std::string_view key) const { return fields_.boolean(key); }

 private:
  bool parsed_ = false;
  Json json_;
  Lenient fields_{json_};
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
// Failure reply {"ok": false, "msg": msg}.
void writeFail(HttpResponse& res, int status, const std::string& msg);

// The HTTP status of each kind of error (the one table).
int httpStatusOf(ErrorKind kind);
// {"ok": false, "msg"} with the status of the error's kind; extra keys are
// added to the reply.
void writeError(HttpResponse& res, const Error& e, const Json& extra = Json::object());
// A success is 200 with the value (an object with "ok": true); a failure as
// writeError.
void writeResult(HttpResponse& res, const Result<Json>& r);
void writeText(HttpResponse& res, int status, const std::string& contentType, std::string body);
