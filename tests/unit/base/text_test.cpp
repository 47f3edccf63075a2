/*
 * Checks JSON parsing and the cutting of UTF-8 text. The parser must keep keys in the order of the
 * text, handle repeated keys and stay fast with very large objects. The clipping must respect both
 * a byte limit and character boundaries.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/strings.h"

namespace {

TEST(ParseJson, KeepsKeyOrderAndTakesTheLastOfARepeatedKeyInItsFirstPlace) {
  // Below and above the size where an object gets its index.
  for (int n : {3, 40}) {
    std::string text = "{";
    // Keys run downwards, so insertion order differs from sorted order. k0 and k1 then come again
    // with new values: the size stays n, and k0 is still last because it was last the first time.
    for (int i = n - 1; i >= 0; i--) text += strf("\"k%d\":%d,", i, i);
    text += "\"k0\":\"again\",\"k1\":{\"x\":[1,{\"y\":null}]}}";
    auto j = parseJson(text);
    ASSERT_TRUE(j.ok()) << n;
    ASSERT_EQ(j->size(), static_cast<size_t>(n)) << n;
    EXPECT_EQ(j->begin().key(), strf("k%d", n - 1));
    EXPECT_EQ((*j)["k0"], "again");
    EXPECT_EQ((*j)["k1"]["x"][1], Json::parse(R"({"y":null})"));
    auto last = j->end();
    --last;
    EXPECT_EQ(last.key(), "k0") << "the repeated key keeps its first place";
  }
  // Comparing each new key with the ones before it would take about five billion steps for 100000
  // keys, so this also guards the index.
  auto many = parseJson([] {
    std::string t = "{";
    for (int i = 0; i < 100000; i++) t += strf("\"%d\":%d,", i, i);
    // Overwrites the comma after the last pair, which would be a syntax error.
    t.back() = '}';
    return t;
  }());
  ASSERT_TRUE(many.ok());
  EXPECT_EQ(many->size(), 100000u);
  EXPECT_EQ((*many)["99999"], 99999);
  // The last text is a lone surrogate, which stands for no character and must be refused like the
  // broken syntax before it.
  for (const char* bad : {"{", "{\"a\":}", "[1,]", "{\"a\":1} x", "", "\"\\ud800\""})
    EXPECT_FALSE(parseJson(bad).ok()) << bad;
  EXPECT_EQ(*parseJson("[1.5,\"s\",true,null,-3,18446744073709551615]"),
            Json::parse("[1.5,\"s\",true,null,-3,18446744073709551615]"));
}

TEST(ClipUtf8, CutsOnACharacterBoundaryAndMarksTheCut) {
  EXPECT_EQ(clipUtf8("short", 10), "short");
  // The limit is in bytes and includes the three bytes of the ellipsis: 7 - 3 leaves 4 letters.
  EXPECT_EQ(clipUtf8("abcdefghij", 7), "abcd\u2026");
  std::string cn = "版本版本版本";  // 3 bytes each
  // 8 - 3 leaves 5 bytes, which would end inside the second character, so the cut goes back to 3.
  std::string cut = clipUtf8(cn, 8);
  EXPECT_EQ(cut, "版\u2026");
  EXPECT_LE(clipUtf8(std::string(2 << 20, 'x'), 200).size(), 200u);
}

}  // namespace
