#pragma once
// Our own small HTTP interface; the server library stays behind server.cpp.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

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
  std::vector<UploadedFile> files;  // multipart uploads
  std::multimap<std::string, std::string> form;  // multipart text fields

  std::string header(const std::string& name) const;
  std::string param(const std::string& name) const;  // first query value
  const UploadedFile* file(const std::string& field) const;
  // The body as JSON; nullopt-like Json(discarded) when it does not parse.
  Json jsonBody() const;
  bool bodyDecodes() const;
};

// Incremental writer for streamed replies (the event stream, downloads).
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  virtual bool write(std::string_view data) = 0;  // false once the client is gone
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
void writeText(HttpResponse& res, int status, const std::string& contentType, std::string body);
