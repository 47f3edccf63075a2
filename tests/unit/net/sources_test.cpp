/*
 * Checks how a download address follows from the chosen source, how parallel jobs are spread over
 * workers, and how measured sources are ordered and one is picked. The address tests run on fixed
 * service addresses put in the environment, while the speed tests measure local servers. What
 * speedTestOf returns goes straight into chooseMirror, which falls back to the source passed in
 * when no known one answered.
 */
#include <cstdlib>
#include <mutex>
#include <set>

#include "app/settings.h"
#include "net/sources.h"
#include "net_fixture.h"

namespace {

// Points the service addresses at fixed values for the duration of a test.
class SourcesTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    setenv("TOVRA_URL_LIBRARIES", "https://libraries.example.net", 1);
    setenv("TOVRA_URL_RESOURCES", "https://resources.example.net", 1);
    setenv("TOVRA_URL_BMCLAPI", "https://mirror.example.cn", 1);
    // The addresses are read from the environment by this call, so it has to come after the setenv
    // lines, and again after unsetenv in TearDown.
    reloadServiceURLs();
  }
  void TearDown() override {
    for (const char* k : {"TOVRA_URL_LIBRARIES", "TOVRA_URL_RESOURCES", "TOVRA_URL_BMCLAPI", "TOVRA_URL_META"})
      unsetenv(k);
    reloadServiceURLs();
    NetTest::TearDown();
  }
};

// The mirror keeps the path and puts /maven in front of it. The source name is compared with its
// case, so BMCLAPI counts as unknown and changes nothing.
TEST_F(SourcesTest, LibraryURLsMoveToTheMirrorOnlyFromTheOfficialServer) {
  const std::string lib = "https://libraries.example.net/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar";
  struct Case {
    const char* what;
    std::string url, mirror, want;
  } cases[] = {
      {"official library on the mirror", lib, "bmclapi",
       "https://mirror.example.cn/maven/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"},
      {"official source keeps it", lib, "official", lib},
      {"unknown source keeps it", lib, "BMCLAPI", lib},
      {"loader repository untouched", "https://maven.fabricmc.net/net/fabricmc/fabric-loader/0.15.0/x.jar", "bmclapi",
       "https://maven.fabricmc.net/net/fabricmc/fabric-loader/0.15.0/x.jar"},
      {"client jar untouched", "https://piston-data.example.com/v1/objects/abc/client.jar", "bmclapi",
       "https://piston-data.example.com/v1/objects/abc/client.jar"},
      {"host only in the query: base not found", "https://other.example/get?from=libraries.example.net/x.jar",
       "bmclapi", "https://other.example/get?from=libraries.example.net/x.jar"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewriteLibURL(c.url, c.mirror), c.want) << c.what;
}

TEST_F(SourcesTest, AssetAddressBySource) {
  const std::string hash = "ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12";
  // The first two digits of the hash name the folder, here ab. An empty source gives the official
  // address.
  EXPECT_EQ(assetURL(hash, "official"), "https://resources.example.net/ab/" + hash);
  EXPECT_EQ(assetURL(hash, ""), "https://resources.example.net/ab/" + hash);
  EXPECT_EQ(assetURL(hash, "bmclapi"), "https://mirror.example.cn/assets/ab/" + hash);
}

TEST(DownloadMany, WorkerCountFollowsThreadsWithinBounds) {
  // The thread setting is held between 4 and max: 2 and -5 give 4, 64 gives 16 or 24 depending on
  // max, and 20 under a max of 24 stays 20.
  struct Case {
    long long threads;
    int max, want;
  } cases[] = {{2, 16, 4}, {12, 16, 12}, {64, 16, 16}, {-5, 16, 4}, {64, 24, 24}, {20, 24, 20}};
  for (const auto& c : cases) EXPECT_EQ(downloadWorkers(c.threads, c.max), c.want) << c.threads << "/" << c.max;
}

TEST(DownloadMany, EveryIndexRunsExactlyOnce) {
  // No jobs at all, fewer jobs than the 12 workers, and far more.
  for (size_t count : {size_t{0}, size_t{3}, size_t{500}}) {
    std::mutex mu;
    // A multiset keeps duplicates, so an index that ran twice shows up in the counts.
    std::multiset<size_t> seen;
    downloadMany(12, count, [&](size_t i) {
      std::lock_guard lk(mu);
      seen.insert(i);
    });
    ASSERT_EQ(seen.size(), count);
    for (size_t i = 0; i < count; i++) EXPECT_EQ(seen.count(i), 1u) << i;
  }
}

TEST(DownloadMany, NeverRunsMoreJobsAtOnceThanWorkers) {
  std::atomic<int> now{0}, peak{0};
  downloadMany(6, 60, [&](size_t) {
    int n = ++now;
    int p = peak.load();
    // A failed exchange reloads p with the current peak, so the loop ends once n is stored or
    // another job has recorded a peak at least as high.
    while (n > p && !peak.compare_exchange_weak(p, n)) {
    }
    // Holding each job for a moment lets jobs overlap; otherwise the peak could stay low whatever
    // the limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --now;
  });
  EXPECT_LE(peak.load(), 6);
  EXPECT_GE(peak.load(), 1);
}

TEST_F(NetTest, SpeedTestTimesReachableAndUnreachableSources) {
  world.addFile("/mc/game/version_manifest_v2.json", sample(50000));
  // Starting and stopping a second server gives a well-formed address where it no longer answers.
  fakeworld::World gone;
  ASSERT_TRUE(gone.start());
  std::string deadURL = gone.baseURL() + "/mc/game/version_manifest_v2.json";
  gone.stop();
  auto results = speedTestOf({{"official", "官方源（Mojang）", deadURL},
                              {"bmclapi", "BMCLAPI 镜像（国内加速）", url("/mc/game/version_manifest_v2.json")}});
  ASSERT_EQ(results.size(), 2u);
  // The dead source went in first and comes out last, because reachable sources are put ahead.
  EXPECT_EQ(results[0].ID, "bmclapi");
  EXPECT_TRUE(results[0].Ok);
  EXPECT_GT(results[0].Speed, 0);
  EXPECT_EQ(results[0].Name, "BMCLAPI 镜像（国内加速）");
  EXPECT_EQ(results[1].ID, "official");
  EXPECT_FALSE(results[1].Ok);
  EXPECT_EQ(results[1].Speed, 0);
  EXPECT_EQ(results[1].MS, 0);
  EXPECT_EQ(world.requests().at(0).userAgent, "TOVRA/3.6.0");
  EXPECT_EQ(chooseMirror(results, "official"), "bmclapi");
}

TEST_F(NetTest, SpeedTestCountsErrorStatusAndSlowSourcesAsUnreachable) {
  world.addFile("/slow", "x");
  // The delay of 3000 ms is well over the limit of 500 passed below.
  world.addFault("/slow", fakeworld::Fault{.statuses = {}, .delayMs = 3000});
  auto results = speedTestOf({{"official", "o", url("/missing")}, {"bmclapi", "b", url("/slow")}}, 500);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) EXPECT_FALSE(r.Ok) << r.ID;
  EXPECT_EQ(chooseMirror(results, "bmclapi"), "bmclapi");
}

TEST(ChooseMirror, FirstReachableKnownSourceWins) {
  auto r = [](const char* id, bool ok) {
    SpeedResult s;
    s.ID = id;
    s.Ok = ok;
    return s;
  };
  EXPECT_EQ(chooseMirror({r("official", true), r("bmclapi", true)}, "bmclapi"), "official");
  EXPECT_EQ(chooseMirror({r("official", false), r("bmclapi", true)}, "official"), "bmclapi");
  // A reachable source with an unknown id is passed over, which leaves the fallback.
  EXPECT_EQ(chooseMirror({r("other", true), r("bmclapi", false)}, "official"), "official");
  EXPECT_EQ(chooseMirror({}, "bmclapi"), "bmclapi");
}

TEST(SpeedResultJson, UsesTheWireNames) {
  SpeedResult s{"bmclapi", "BMCLAPI 镜像（国内加速）", true, 12.5, 40};
  EXPECT_EQ(speedResultJson(s).dump(),
            R"({"id":"bmclapi","name":"BMCLAPI 镜像（国内加速）","ok":true,"speed":12.5,"ms":40})");
}

}  // namespace
