#include "wiring/http.h"

#include <cctype>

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

const UploadedFile* HttpRequest::file(const std::string& field) const {
  for (const auto& f : files)
    if (f.field == field) return &f;
  return nullptr;
}

RequestBody::RequestBody(const HttpRequest& req) {
  auto j = parseJson(req.body);
  parsed_ = j.ok();
  json_ = parsed_ ? std::move(*j) : Json::object();
}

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

void writeFail(HttpResponse& res, int status, const std::string& msg) {
  writeJSON(res, status, Json{{"ok", false}, {"msg", msg}});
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
    case ErrorKind::Refused: return 200;
    case ErrorKind::Failed: return 500;
  }
  return 500;
}

void writeError(HttpResponse& res, const Error& e, const Json& extra) {
  Json body{{"ok", false}, {"msg", e.msg}};
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  writeJSON(res, httpStatusOf(e.kind), body);
}

void writeResult(HttpResponse& res, const Result<Json>& r) {
  if (!r.ok()) return writeError(res, r.error());
  writeJSON(res, 200, r.value());
}
