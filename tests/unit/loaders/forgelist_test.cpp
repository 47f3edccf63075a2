// Forge and NeoForge lists as their repositories publish them.
#include <gtest/gtest.h>

#include "base/files.h"
#include "loaders/forgelist.h"

namespace {

Json dataJson(const std::string& rel) {
  return Json::parse(readFile(std::string(TOVRA_SOURCE_DIR) + "/tests/data/forge/" + rel).value());
}

// Keeps the order of the builds, so one comparison checks filtering and sorting together.
std::vector<std::string> versionsOf(const std::vector<ForgeBuild>& builds) {
  std::vector<std::string> out;
  for (const auto& b : builds) out.push_back(b.Version);
  return out;
}

TEST(ForgeList, RealMetadataAndPromotions) {
  Json meta = dataJson("forge-maven-metadata.mirror-resorted.json");
  Json promos = dataJson("forge-promotions_slim.mirror-resorted.json");
  auto b = decodeForgeBuilds(meta, promos, "1.20.1");
  ASSERT_TRUE(b.ok()) << b.msg();
  ASSERT_EQ(b->size(), 132u);
  EXPECT_EQ(b->front().Version, "47.4.23");  // newest first
  EXPECT_EQ(b->front().Artifact, "1.20.1-47.4.23");
  EXPECT_EQ(b->back().Version, "47.0.0");
  // Stable follows the promotions, not the position: the newest build is 47.4.23, yet 47.4.10 is
  // the single stable one.
  size_t stable = 0;
  for (const auto& x : *b)
    if (x.Stable) {
      stable++;
      EXPECT_EQ(x.Version, "47.4.10");
    }
  EXPECT_EQ(stable, 1u);

  // 1.7.10 builds carry the game version once more as their branch.
  auto old = decodeForgeBuilds(meta, promos, "1.7.10");
  ASSERT_TRUE(old.ok());
  EXPECT_EQ(old->front().Version, "10.13.4.1614");
  EXPECT_EQ(old->front().Artifact, "1.7.10-10.13.4.1614-1.7.10");
  EXPECT_TRUE(old->front().Stable);

  // A game version without builds, promotions that did not come, a list that is not one.
  EXPECT_TRUE(decodeForgeBuilds(meta, promos, "1.99-none")->empty());
  // Null promotions are no error; the builds are still listed, with none marked stable.
  auto noPromos = decodeForgeBuilds(meta, Json(), "1.20.1");
  ASSERT_TRUE(noPromos.ok());
  for (const auto& x : *noPromos) EXPECT_FALSE(x.Stable);
  EXPECT_FALSE(decodeForgeBuilds(Json::array(), promos, "1.20.1").ok());
  EXPECT_FALSE(decodeForgeBuilds(Json{{"1.20.1", Json::array({1, 2})}}, promos, "1.20.1").ok());
}

TEST(NeoForgeList, GameVersionsOfBuildsAndTheListOfOne) {
  struct {
    std::string build, mc;
  } cases[] = {{"21.1.77", "1.21.1"},
               {"21.0.3-beta", "1.21"},
               {"20.4.237", "1.20.4"},
               {"21.11.42", "1.21.11"},
               {"26.1.2.5", "26.1.2"},
               {"26.1.0.3", "26.1"},
               {"26.1.0.0-alpha.1+snapshot-1", "26.1-snapshot-1"},
               {"0.25w14craftmine.3-beta", "25w14craftmine"},
               {"garbage", ""}};
  for (const auto& c : cases) EXPECT_EQ(neoForgeGameVersion(c.build), c.mc) << c.build;

  Json doc{{"isSnapshot", false},
           {"versions", {"21.0.3-beta", "21.1.1-beta", "21.1.9", "21.1.77", "21.1.180", "21.11.42", "20.4.237"}}};
  auto b = decodeNeoForgeBuilds(doc, "1.21.1");
  ASSERT_TRUE(b.ok());
  // 21.11.42 begins with the text "21.1" but belongs to 1.21.11, so matching by plain prefix would
  // wrongly let it in. The parts sort as numbers: 180, 77, 9.
  EXPECT_EQ(versionsOf(*b), (std::vector<std::string>{"21.1.180", "21.1.77", "21.1.9", "21.1.1-beta"}));
  EXPECT_TRUE((*b)[0].Stable);
  EXPECT_FALSE((*b)[3].Stable);

  // 1.20.1's builds live under the "forge" artifact with Forge's naming.
  EXPECT_EQ(neoForgeArtifact("1.20.1"), "forge");
  auto legacy = decodeNeoForgeBuilds(Json{{"versions", {"1.20.1-47.1.5", "1.20.1-47.1.106", "47.1.3"}}}, "1.20.1");
  ASSERT_TRUE(legacy.ok());
  // Version loses the game prefix while Artifact keeps it; 47.1.3 has no prefix and is left out.
  EXPECT_EQ(versionsOf(*legacy), (std::vector<std::string>{"47.1.106", "47.1.5"}));
  EXPECT_EQ((*legacy)[0].Artifact, "1.20.1-47.1.106");

  EXPECT_FALSE(decodeNeoForgeBuilds(Json::array(), "1.21.1").ok());
  EXPECT_FALSE(decodeNeoForgeBuilds(Json{{"versions", {1}}}, "1.21.1").ok());
}

TEST(ForgeList, VersionOrder) {
  // Parts compare as numbers, so 10 beats 9 where text order would not. A longer version beats its
  // own beginning, a release beats its beta, and equal versions are not newer, which a sort
  // comparator requires.
  EXPECT_TRUE(versionNewer("47.10.0", "47.9.9"));
  EXPECT_TRUE(versionNewer("1.0.1", "1.0"));
  EXPECT_TRUE(versionNewer("21.1.1", "21.1.1-beta"));
  EXPECT_FALSE(versionNewer("47.2.0", "47.2.0"));
  EXPECT_TRUE(versionNewer("14.23.5.2860", "14.23.5.2859"));
}

}  // namespace
