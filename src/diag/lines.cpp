/*
 * Hands out a file as blocks of whole lines and picks the lines in a block that contain given
 * search strings. LineBlocks::next refills one buffer, so a block is valid only until the
 * following call. NeedleScan walks forward through one such block and remembers where each needle
 * occurs next.
 */
#include "diag/lines.h"

#include <algorithm>
#include <cstring>

#include "platform/os.h"

LineBlocks::LineBlocks(const std::string& path, int64_t window) : f_(std::fopen(path.c_str(), "rb")) {
  if (!f_) return;
  cap_ = kMaxLine;
  if (std::fseek(f_.get(), 0, SEEK_END) == 0) {
    int64_t size = std::ftell(f_.get());
    // A small file needs no more room than itself.
    if (size >= 0 && static_cast<uint64_t>(size) < kMaxLine)
      cap_ = std::max<size_t>(static_cast<size_t>(size) + 1, 4096);
    // With window 100, a 250-byte file gives a head of bytes 0 to 99 and a tail from 150; at 200
    // bytes or less it is read whole, so the two parts never overlap.
    if (window > 0 && size > 2 * window) {
      segLeft_ = window;
      tailStart_ = size - window;
    }
  }
  std::fseek(f_.get(), 0, SEEK_SET);
  buf_.reset(new char[cap_]);
}

bool LineBlocks::next(std::string_view& block) {
  if (!f_) return false;
  for (;;) {
    // Keep the unconsumed tail and fill the rest of the buffer.
    if (start_ > 0) {
      std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (!eof_ && end_ < cap_) {
      size_t want = cap_ - end_;
      if (segLeft_ >= 0 && static_cast<int64_t>(want) > segLeft_) want = static_cast<size_t>(segLeft_);
      size_t n = std::fread(buf_.get() + end_, 1, want, f_.get());
      end_ += n;
      if (segLeft_ >= 0) segLeft_ -= static_cast<int64_t>(n);
      // The end of the head window counts as an end of file here, so its last line may come out
      // cut short.
      if (n == 0 || segLeft_ == 0) eof_ = true;
    }
    if (end_ == 0) {
      if (tailStart_ < 0 || std::fseek(f_.get(), tailStart_, SEEK_SET) != 0) return false;
      // On to the tail, from the first whole line in it.
      tailStart_ = -1;
      segLeft_ = -1;
      eof_ = false;
      skipping_ = true;
      continue;
    }
    const char* data = buf_.get();
    if (skipping_) {
      const void* nl = std::memchr(data, '\n', end_);
      if (!nl) {
        end_ = 0;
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
      if (!eof_ && end_ < cap_) continue;
      // No line feed in a full buffer: one over-long line.
      block = std::string_view(data, end_);
      // The cut line is handed out once; skipping_ then drops its remainder up to the next line
      // feed.
      start_ = end_;
      skipping_ = true;
      return true;
    }
    block = std::string_view(data, cut);
    start_ = cut;
    return true;
  }
}

size_t NeedleScan::find(std::string_view needle) const {
  const char* hit = findBytes(block_.data() + pos_, block_.size() - pos_, needle.data(), needle.size());
  return hit ? static_cast<size_t>(hit - block_.data()) : std::string_view::npos;
}

size_t NeedleScan::positionOf(std::string_view needle) {
  for (auto& c : cache_) {
    // The key is the needle's address, not its text, so one address must keep standing for the
    // same needle while a block is scanned. A cached npos is final because pos_ only moves
    // forward.
    if (c.key == needle.data()) {
      if (c.at != std::string_view::npos && c.at < pos_) c.at = find(needle);
      return c.at;
    }
  }
  size_t at = find(needle);
  cache_.push_back({needle.data(), at});
  return at;
}

bool NeedleScan::nextLine(const std::vector<std::string_view>& needles, std::string_view& line) {
  size_t hit = std::string_view::npos;
  // The earliest hit of the needles decides the line. With a hit at 2 in a block of the lines "a",
  // "ERR x" and "b", the line spans 2 to 7 and pos_ becomes 8, the start of "b".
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
