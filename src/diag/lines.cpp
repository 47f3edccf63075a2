#include "diag/lines.h"

#include <cstring>

LineBlocks::LineBlocks(const std::string& path) : f_(std::fopen(path.c_str(), "rb")) {
  if (f_) buf_.resize(kMaxLine);
}

bool LineBlocks::next(std::string_view& block) {
  if (!f_) return false;
  for (;;) {
    // Keep the unconsumed tail and fill the rest of the buffer.
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (!eof_ && end_ < buf_.size()) {
      size_t n = std::fread(buf_.data() + end_, 1, buf_.size() - end_, f_.get());
      end_ += n;
      if (n == 0) eof_ = true;
    }
    if (end_ == 0) return false;
    const char* data = buf_.data();
    if (skipping_) {
      const void* nl = std::memchr(data, '\n', end_);
      if (!nl) {
        end_ = 0;
        if (eof_) return false;
        continue;
      }
      start_ = static_cast<const char*>(nl) - data + 1;
      skipping_ = false;
      continue;
    }
    // Whole lines end at the last line feed; at the end of the file the rest
    // is a line too.
    size_t cut = 0;
    for (size_t i = end_; i > 0; i--) {
      if (data[i - 1] == '\n') {
        cut = i;
        break;
      }
    }
    if (eof_ && cut < end_) cut = end_;
    if (cut == 0) {
      if (!eof_ && end_ < buf_.size()) continue;
      // No line feed in a full buffer: one over-long line.
      block = std::string_view(data, end_);
      start_ = end_;
      skipping_ = true;
      return true;
    }
    block = std::string_view(data, cut);
    start_ = cut;
    return true;
  }
}

size_t NeedleScan::positionOf(std::string_view needle) {
  for (auto& c : cache_) {
    if (c.key == needle.data()) {
      if (c.at != std::string_view::npos && c.at < pos_) c.at = block_.find(needle, pos_);
      return c.at;
    }
  }
  size_t at = block_.find(needle, pos_);
  cache_.push_back({needle.data(), at});
  return at;
}

bool NeedleScan::nextLine(const std::vector<std::string_view>& needles, std::string_view& line) {
  size_t hit = std::string_view::npos;
  for (auto n : needles) hit = std::min(hit, positionOf(n));
  if (hit == std::string_view::npos) {
    pos_ = block_.size();
    return false;
  }
  size_t ls = block_.substr(0, hit).rfind('\n');
  ls = ls == std::string_view::npos ? 0 : ls + 1;
  size_t le = block_.find('\n', hit);
  if (le == std::string_view::npos) le = block_.size();
  line = block_.substr(ls, le - ls);
  pos_ = le < block_.size() ? le + 1 : le;
  return true;
}
