#pragma once
// HTTP/1.1 framing of the loopback server: the request head, the target, the
// body limits of each route and multipart forms. Kept apart from the socket
// loop so that each rule can be checked on its own.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wiring/http.h"

// Bounds of one request head: a browser sends a few dozen lines of a few KiB.
inline constexpr size_t kMaxHeadBytes = 64 * 1024;
inline constexpr size_t kMaxHeaderFields = 100;

struct RequestHead {
  std::string method, target;
  bool http10 = false;
  std::vector<std::pair<std::string, std::string>> fields;
};

// Parses a head (request line and fields, without the blank line that ends
// it). Returns 0, or the status to answer: 400 for a malformed line or field
// name, 431 for too many fields or too many bytes.
int parseHead(std::string_view text, RequestHead& out);

// Builds the request from a parsed head: path decoded, query split, fields
// into headers. Returns 0, or 400 when a field that decides admission or
// framing (Host, Origin, Sec-Fetch-*, Content-Length, Transfer-Encoding,
// Content-Type) appears twice.
int requestFromHead(const RequestHead& head, HttpRequest& req);

// The most body bytes a request to path may carry: uploads more, every
// other route 1 MiB.
uint64_t bodyLimitFor(std::string_view path);

// Splits a multipart/form-data body into files and text fields. The largest
// file takes over the body's storage instead of a copy, so an upload is held
// once. False when the body does not follow the boundary.
bool parseMultipart(std::string& body, std::string_view contentType, std::vector<UploadedFile>& files,
                    std::multimap<std::string, std::string>& form);

std::string percentDecode(std::string_view s, bool plusIsSpace);
