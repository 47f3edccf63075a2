#pragma once
// HTTP/1.1 framing of the loopback server: the request head, the target and
// multipart forms. Kept apart from the socket
// loop so that each rule can be checked on its own.
#include <cstdint>
#include <cstdio>
#include <map>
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

// The most body bytes held in memory: any body that is not a multipart form
// (whose files go to disk as they arrive), whatever its route's limit.
inline constexpr uint64_t kMaxHeldBody = 1024 * 1024;

// Reads a multipart/form-data body piece by piece as it arrives: each file
// part goes to a temporary file in spoolDir, so an upload of any size is
// never held in memory; text fields are kept (kMaxFormBytes in all).
class MultipartReader {
 public:
  static constexpr size_t kMaxFormBytes = 1024 * 1024;
  static constexpr size_t kMaxParts = 64;
  static constexpr size_t kMaxPartHead = 16 * 1024;

  MultipartReader(std::string_view contentType, std::string spoolDir);
  ~MultipartReader();
  MultipartReader(const MultipartReader&) = delete;
  MultipartReader& operator=(const MultipartReader&) = delete;

  // False once the body breaks the form (or a part could not be written).
  bool feed(std::string_view data);
  // Whether the body ended with the closing delimiter.
  bool finish();
  // Why a part could not be written (disk full, folder missing); empty when
  // the body itself was at fault.
  const std::string& writeError() const { return writeError_; }

  std::vector<UploadedFile> files;
  std::multimap<std::string, std::string> form;

 private:
  enum class State { Preamble, AfterDelimiter, PartHead, PartBody, Done, Failed };
  bool startPart(std::string_view head);
  bool emit(std::string_view data);
  bool endPart();
  bool fail();

  std::string delimiter_;  // CRLF "--" boundary
  std::string spoolDir_;
  std::string pending_;  // bytes not yet placed
  State state_ = State::Preamble;
  size_t formBytes_ = 0;
  // The part being read.
  UploadedFile file_;
  std::string fieldName_, text_;
  bool isFile_ = false;
  std::FILE* out_ = nullptr;
  std::string writeError_;
};

std::string percentDecode(std::string_view s, bool plusIsSpace);
