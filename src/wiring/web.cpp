/*
 * Maps a request path to an interface file and sends it with its content type. serveWeb turns the
 * path into a relative name, readWebFile looks in the override folder and then among the embedded
 * files, and contentTypeFor goes by the suffix. A name that cleanRelative refuses is looked up in
 * neither place and ends as not found.
 */
#include "wiring/web.h"

#include "base/embedded.h"
#include "base/files.h"
#include "base/strings.h"

std::string contentTypeFor(const std::string& name) {
  if (endsWith(name, ".html")) return "text/html; charset=utf-8";
  if (endsWith(name, ".css")) return "text/css; charset=utf-8";
  if (endsWith(name, ".js")) return "application/javascript; charset=utf-8";
  if (endsWith(name, ".png")) return "image/png";
  if (endsWith(name, ".svg")) return "image/svg+xml";
  if (endsWith(name, ".ico")) return "image/x-icon";
  return "application/octet-stream";
}

static bool cleanRelative(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos || name.find('\\') != std::string::npos) return false;
  if (name.front() == '/') return false;
  // requestFromHead decodes the path first, so %2e%2e arrives here as a plain ".." segment.
  for (const auto& seg : split(name, '/'))
    if (seg.empty() || seg == "." || seg == "..") return false;
  return true;
}

std::optional<std::string> readWebFile(const std::string& overrideDir, const std::string& name) {
  if (cleanRelative(name)) {
    fs::path candidate = fs::path(overrideDir) / fs::path(name);
    // Containment of the real paths: a link inside the folder may point
    // anywhere.
    std::error_code e1, e2;
    // canonical fails when the folder or file does not exist; the lookup then falls through to the
    // embedded copy.
    fs::path realDir = fs::canonical(overrideDir, e1), realFile = fs::canonical(candidate, e2);
    if (!e1 && !e2 && pathWithin(realDir, realFile) && isRegularFile(realFile.string())) {
      if (auto data = readFile(realFile.string()); data.ok()) return std::move(data).value();
    }
    for (const auto& f : embeddedWebFiles())
      if (f.name == name) return std::string(f.data);
  }
  return std::nullopt;
}

void serveWeb(const std::string& overrideDir, const HttpRequest& req, HttpResponse& res) {
  // substr(1) would throw on an empty path. "/" leaves an empty name, which becomes index.html.
  std::string name = req.path.empty() ? "" : req.path.substr(1);
  if (name.empty()) name = "index.html";
  auto data = readWebFile(overrideDir, name);
  if (!data) {
    writeNotFoundText(res);
    return;
  }
  res.setHeader("Cache-Control", "no-cache");
  writeText(res, 200, contentTypeFor(name), std::move(*data));
}
