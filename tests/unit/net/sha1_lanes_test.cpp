#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/digest.h"
#include "net/sha1_lanes.h"

namespace {

std::string bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

void expectSameAsOneByOne(const std::vector<std::string>& strings) {
  std::vector<std::string_view> views(strings.begin(), strings.end());
  auto got = sha1HexMany(views);
  ASSERT_EQ(got.size(), strings.size());
  for (size_t i = 0; i < strings.size(); i++) EXPECT_EQ(got[i], sha1Hex(strings[i])) << strings[i].size() << " bytes";
}

TEST(Sha1Many, KnownDigestsAndEveryPaddingShape) {
  EXPECT_EQ(sha1HexMany({"", "abc"}), (std::vector<std::string>{"da39a3ee5e6b4b0d3255bfef95601890afd80709",
                                                                "a9993e364706816aba3e25717850c26c9cd0d89d"}));
  EXPECT_TRUE(sha1HexMany({}).empty());
  // One or two padding blocks, bodies of whole blocks, larger sizes; more
  // strings than lanes, so lanes are refilled.
  std::vector<std::string> strings;
  for (size_t n : {1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 4103, 100000, (1 << 20) + 3})
    for (uint32_t seed = 0; seed < 2; seed++) strings.push_back(bytes(n, static_cast<uint32_t>(n) + seed));
  expectSameAsOneByOne(strings);
}

// Lengths far apart: lanes finish at different blocks, refill, and the last
// few strings leave the lanes to be finished one at a time.
TEST(Sha1Many, MixedLengthsInOneBatch) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    std::vector<std::string> strings;
    for (int i = 0; i < 1 + static_cast<int>(rng() % 40); i++)
      strings.push_back(bytes(rng() % 3 == 0 ? rng() % 300000 : rng() % 5000, rng()));
    expectSameAsOneByOne(strings);
  }
}

}  // namespace
