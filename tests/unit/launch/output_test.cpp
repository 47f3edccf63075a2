/*
 * Text that arrives in arbitrary chunks must come out as whole lines, with the newline and a
 * carriage return before it removed. feed() passes on lines as they end, and finish() must come
 * last to pass on an unterminated rest. A line over the limit is cut there and the remainder is
 * dropped up to the next newline.
 */
#include <gtest/gtest.h>

#include "launch/output.h"

namespace {

std::vector<std::string> split(const std::vector<std::string>& chunks, size_t limit) {
  std::vector<std::string> lines;
  LineSplitter s(limit);
  auto emit = [&](const std::string& l) { lines.push_back(l); };
  for (const auto& c : chunks) s.feed(c, emit);
  s.finish(emit);
  return lines;
}

}  // namespace

TEST(LineSplitter, Cases) {
  using L = std::vector<std::string>;
  struct Case {
    L chunks;
    size_t limit;
    L want;
  } cases[] = {
      {{"a\nb\r\n", "c"}, 100, {"a", "b", "c"}},
      {{"par", "tial\n\n"}, 100, {"partial", ""}},
      {{"0123456789ABC\nnext\n"}, 10, {"0123456789", "next"}},           // cut, rest dropped
      {{"01234", "56789", "ABC", "DEF\nok"}, 10, {"0123456789", "ok"}},  // over several chunks
      {{"0123456789\n"}, 10, {"0123456789"}},                            // exactly the limit
      {{"0123456789"}, 10, {"0123456789"}},                              // at the end of the stream
      {{"\r\n"}, 10, {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks, c.limit), c.want) << c.chunks[0];
}

TEST(LineSplitter, FiveMebibyteLineIsCutToOneMebibyte) {
  std::string big(5 << 20, 'x');
  std::vector<std::string> lines;
  LineSplitter s;
  auto emit = [&](const std::string& l) { lines.push_back(l); };
  // 5 MiB makes 80 chunks of 64 KiB. The default limit is reached after 16 of them, and the other
  // 64 must vanish without starting a new line.
  for (size_t i = 0; i < big.size(); i += 65536) s.feed(std::string_view(big).substr(i, 65536), emit);
  s.feed("\nafter\n", emit);
  s.finish(emit);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), size_t(1) << 20);
  EXPECT_EQ(lines[1], "after");
}
