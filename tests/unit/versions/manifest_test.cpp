// The version list cache: age by file times, force, offline fallback.
#include <gtest/gtest.h>

#include <filesystem>

#include "versions/manifest.h"
#include "world_fixture.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kListPath = "/mc/game/version_manifest_v2.json";

class VersionList : public VersionsWorld {
 protected:
  std::string cache() const { return app->manifestCachePath(); }
  // Call it after writeCache, since writing sets the file time back to now.
  void ageCache(std::chrono::hours h) { fs::last_write_time(cache(), fs::file_time_type::clock::now() - h); }
  void writeCache(const std::string& text) { put(cache(), text); }
  // No generated version has the id "cached", so finding it proves that the answer came from the
  // file.
  static constexpr const char* kOneCached =
      R"({"latest": {"release": "cached", "snapshot": "cached"},
          "versions": [{"id": "cached", "type": "release", "url": "u", "releaseTime": "2020"}]})";
};

TEST_F(VersionList, CacheAgeDecidesWhetherToFetch) {
  game();
  writeCache(kOneCached);
  // The limit lies between 5 and 7 hours. The last row shows that force passes over even a
  // brand-new cache.
  struct Case {
    int hours;
    bool force;
    bool fetches;
  } cases[] = {{5, false, false}, {7, false, true}, {0, true, true}};
  for (const auto& c : cases) {
    // Written anew each round, because a fetch in the round before has replaced the file.
    writeCache(kOneCached);
    ageCache(std::chrono::hours(c.hours));
    world.clearLog();
    auto m = loadManifest(*app, c.force);
    ASSERT_TRUE(m.ok()) << m.msg();
    EXPECT_EQ(world.countRequests(kListPath), c.fetches ? 1u : 0u) << c.hours << "h force=" << c.force;
    EXPECT_EQ(findVersion(*m, "cached") != nullptr, !c.fetches) << c.hours << "h";
  }
}

TEST_F(VersionList, FetchedListIsCachedAsFetchedAndSortedNewestFirst) {
  fakeworld::GameOptions o;
  o.releases = 3;
  o.snapshots = 1;
  game(o);
  auto m = loadManifest(*app, false);
  ASSERT_TRUE(m.ok()) << m.msg();
  // Three releases and one snapshot.
  ASSERT_EQ(m->Versions.size(), 4u);
  // Neighbours are compared, and equal times are allowed.
  for (size_t i = 1; i < m->Versions.size(); i++) EXPECT_GE(m->Versions[i - 1].ReleaseTime, m->Versions[i].ReleaseTime);
  auto cached = parseManifest(slurp(cache()));
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(cached->Versions.size(), 4u);
  world.clearLog();
  // The file written by the first load is fresh, so this load needs no request.
  ASSERT_TRUE(loadManifest(*app, false).ok());
  EXPECT_EQ(world.countRequests(kListPath), 0u);
}

TEST_F(VersionList, OfflineFallsBackToCacheOfAnyAgeButNeverToAnEmptyOrBrokenOne) {
  fakeworld::Fault notFound;
  // Enough failures for the retries of the loads below.
  notFound.statuses = std::vector<int>(20, 404);
  world.addFault(kListPath, notFound);
  writeCache(kOneCached);
  // Thirty days is far beyond the normal limit, yet with the server failing an old list is better
  // than none.
  ageCache(std::chrono::hours(24 * 30));
  auto m = loadManifest(*app, true);
  ASSERT_TRUE(m.ok()) << m.msg();
  EXPECT_NE(findVersion(*m, "cached"), nullptr);
  bool logged = false;
  for (const auto& line : logs()) logged = logged || line.find("清单拉取失败，使用本地缓存：") != std::string::npos;
  EXPECT_TRUE(logged);

  // Each file is fresh and force is off, so age alone would accept it. A list without versions,
  // broken JSON and an id that is no text must all lead to a fetch, and its HTTP error is what the
  // caller sees.
  for (const char* broken : {R"({"versions": []})", "{not json", R"({"versions": [{"id": 7}]})"}) {
    writeCache(broken);
    auto none = loadManifest(*app, false);
    ASSERT_FALSE(none.ok()) << broken;
    EXPECT_NE(none.msg().find("HTTP 404"), std::string::npos) << none.msg();
  }
}

}  // namespace
