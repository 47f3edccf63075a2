#pragma once
// Splitting a child's output stream into lines.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Lines end at "\n" (a "\r" before it is removed). A line longer than the
// limit is cut to its first `limit` bytes and the rest of it is dropped, so
// the stream keeps draining without holding more than the limit.
class LineSplitter {
 public:
  using Emit = std::function<void(const std::string&)>;
  explicit LineSplitter(size_t limit = 1 << 20) : limit_(limit) {}
  void feed(std::string_view chunk, const Emit& emit);
  // End of stream: a last line without "\n" is still a line.
  void finish(const Emit& emit);

 private:
  void emitLine(const Emit& emit);
  size_t limit_;
  std::string line_;
  bool dropping_ = false;  // the current line was already cut and sent
};
