// Which loader libraries are fetched, from where, and where they land.
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/loaders.h"
#include "versions/descriptor.h"

namespace {

// A path in the build's own separators.
// The path as the safe join gives it on this system (absolute: a drive in
// front on Windows).
std::string native(const char* p) {
  return std::filesystem::absolute(std::filesystem::path(p)).lexically_normal().make_preferred().string();
}

// Seven entries go in and three jobs come out. The others are dropped one by one without failing
// the rest: a:nowhere:1 has no address, too:short has no version, a:climb:1 would land outside the
// libraries folder, and the rule of a:notthis:1 does not match this system.
TEST(LoaderLibraryJobs, PathsAndAddressesFromTheProfile) {
  auto d = decodeVersionDetail(Json::parse(R"({"libraries": [
    {"name": "net.fabricmc:fabric-loader:0.15.11", "url": "https://repo.example/"},
    {"name": "org.ow2.asm:asm:9.5", "url": "https://repo.example//"},
    {"name": "a:b:1", "downloads": {"artifact": {"path": "x/y.jar", "url": "https://other.example/y.jar", "sha1": "ABCDEF"}}},
    {"name": "a:nowhere:1"},
    {"name": "too:short"},
    {"name": "a:climb:1", "downloads": {"artifact": {"path": "../../etc/evil.jar", "url": "https://x/e.jar"}}},
    {"name": "a:notthis:1", "url": "https://repo.example/", "rules": [{"action": "allow", "os": {"name": "no-such-os"}}]}
  ]})"));
  ASSERT_TRUE(d.ok()) << d.msg();
  auto jobs = loaderLibraryJobs(*d, "/game/libraries");
  ASSERT_EQ(jobs.size(), 3u);
  // With just a base address, the path comes from the name: dots in the group become slashes, then
  // artifact, version and artifact-version.jar follow.
  EXPECT_EQ(jobs[0].url, "https://repo.example/net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar");
  EXPECT_EQ(jobs[0].dest, native("/game/libraries/net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar"));
  EXPECT_EQ(jobs[0].sha1, "");
  // The base address ends in two slashes, yet one remains in the result.
  EXPECT_EQ(jobs[1].url, "https://repo.example/org/ow2/asm/asm/9.5/asm-9.5.jar");
  EXPECT_EQ(jobs[2].url, "https://other.example/y.jar");
  EXPECT_EQ(jobs[2].dest, native("/game/libraries/x/y.jar"));
  // The hash is lowered from ABCDEF.
  EXPECT_EQ(jobs[2].sha1, "abcdef");
  EXPECT_EQ(loaderVersionName("1.20.1", "fabric", "0.15.11"), "1.20.1-fabric-0.15.11");
}

}  // namespace
