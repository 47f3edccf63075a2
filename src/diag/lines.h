#pragma once
// Reads a text file of any size in blocks of whole lines, so analysis runs in
// bounded memory (one 4 MiB buffer). A line longer than the buffer is cut at
// kMaxLine and the rest of it skipped.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class LineBlocks {
 public:
  static constexpr size_t kMaxLine = 4 << 20;

  // window > 0: a file larger than two windows is read as its first and its
  // last window only (the tail starting at a line), which is where a report
  // keeps what the analysis looks for.
  explicit LineBlocks(const std::string& path, int64_t window = 0);
  bool opened() const { return f_ != nullptr; }
  // The next block of whole lines, each ended by '\n' except possibly the
  // last line of the file; false at the end.
  bool next(std::string_view& block);

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> f_;
  std::unique_ptr<char[]> buf_;  // not zeroed: filled by reads only
  size_t cap_ = 0;
  size_t start_ = 0, end_ = 0;  // unconsumed bytes
  bool eof_ = false, skipping_ = false;
  int64_t segLeft_ = -1;    // bytes left in the head window; -1: to the end
  int64_t tailStart_ = -1;  // where the tail window starts; -1: no tail
};

// Calls fn for each line of block (without its '\n').
template <class Fn>
void forEachLine(std::string_view block, Fn&& fn) {
  while (!block.empty()) {
    size_t nl = block.find('\n');
    if (nl == std::string_view::npos) nl = block.size();
    fn(block.substr(0, nl));
    block.remove_prefix(nl < block.size() ? nl + 1 : nl);
  }
}

// Jumps through a block to the lines holding any of a set of needles, so the
// lines that cannot matter are never looked at one by one. Each needle's next
// position is cached, so each needle scans a block at most once.
class NeedleScan {
 public:
  explicit NeedleScan(std::string_view block) : block_(block) {}
  // The next line at or after pos that contains one of needles; false when
  // none is left. pos moves past the line.
  bool nextLine(const std::vector<std::string_view>& needles, std::string_view& line);

 private:
  size_t positionOf(std::string_view needle);
  size_t find(std::string_view needle) const;
  std::string_view block_;
  size_t pos_ = 0;
  struct Cached {
    const char* key;
    size_t at;
  };
  std::vector<Cached> cache_;
};
