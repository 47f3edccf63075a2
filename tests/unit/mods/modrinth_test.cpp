// The Modrinth client against the stand-in (its rate limit, faults and
// cache), the decoding of its real replies, and the search facets.
#include <thread>

#include "app/identity.h"
#include "base/strings.h"
#include "modrinth_world.h"
#include "mods/modicon.h"
#include "mods/modrinthdoc.h"
#include "mods/modsearch.h"

namespace {

using namespace modrinthtest;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class ModrinthClient : public ModrinthWorld {};

TEST_F(ModrinthClient, NamesTheLauncherAndKeepsRepliesForAFewMinutes) {
  for (int i = 0; i < 3; i++) {
    auto r = modrinthGet(*app, "/v2/project/chunky");
    ASSERT_TRUE(r.ok()) << r.msg();
    EXPECT_EQ((*r)["id"], "fALzjamp");
  }
  auto log = world.requests();
  // Three equal requests reach the service once; the later two are answered from the cache.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].userAgent, kUserAgentFetch);
  // A POST is kept by its body: another body is another request.
  for (const char* h : {"a", "a", "b"})
    ASSERT_TRUE(modrinthPost(*app, "/v2/version_files", Json{{"hashes", {h}}}).ok());
  // Bodies a, a and b make two requests, since the second a is found in the cache.
  EXPECT_EQ(world.countRequests("/v2/version_files"), 2u);
  EXPECT_EQ(world.requests().back().contentType, "application/json");
}

TEST_F(ModrinthClient, A429IsWaitedOutAndTriedOnceMore) {
  struct Case {
    const char* name;
    int refusals;
    bool headers;
    bool ok;
  } cases[] = {
      {"one with its headers", 1, true, true},
      {"one without any headers", 1, false, true},
      {"two in a row", 2, true, false},
      {"two bare ones", 2, false, false},
  };
  for (const auto& c : cases) {
    // Without this the reply to an earlier case would be served from the cache and the refusals
    // would never be met.
    app->part<ModrinthCache>().clear();
    // Starts the count below from zero for this case.
    world.clearLog();
    modrinth->refuseNext(c.refusals, c.headers, 1);
    auto r = modrinthGet(*app, "/v2/project/sodium");
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(r.msg(), "Modrinth 请求过于频繁，请稍后再试") << c.name;
    }
    // Two in each case, whether it ends well or not: the refused request and its single retry.
    EXPECT_EQ(world.countRequests("/v2/project/sodium"), 2u) << c.name;
    // Drops refusals that are still pending, so they cannot leak into the next case.
    modrinth->refuseNext(0);
  }
}

TEST_F(ModrinthClient, AResetFurtherOffThanTheLongestWaitFailsAtOnce) {
  // A reset 3600 seconds away is more than the client will wait, so it gives up without the usual
  // retry.
  modrinth->refuseNext(1, true, 3600);
  auto r = modrinthGet(*app, "/v2/project/sodium");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.msg(), "Modrinth 请求过于频繁，请稍后再试");
  // One request means no retry went out.
  EXPECT_EQ(apiRequests(), 1u);
  // The service asked to be left alone: the next request does not go out either.
  EXPECT_FALSE(modrinthGet(*app, "/v2/project/lithium").ok());
  // The block covers the service, not the path: lithium was never asked for before, and the count
  // still stays at 1.
  EXPECT_EQ(apiRequests(), 1u);
}

TEST_F(ModrinthClient, ALastRequestOfTheWindowMakesTheNextOneWaitForItsReset) {
  Waits w = waits();
  // Must match real time here: with a shorter second the client would wake before the window
  // reopened.
  w.rateSecondMs = 1000;  // the stand-in's window runs on real seconds
  setWaits(w);
  // One request per window of one second, so the first request uses up the allowance.
  modrinth->setWindow(1, 1);
  ASSERT_TRUE(modrinthGet(*app, "/v2/project/sodium").ok());
  ASSERT_TRUE(modrinthGet(*app, "/v2/project/lithium").ok());
  // Had the second not waited, the stand-in would have refused it first.
  EXPECT_EQ(apiRequests(), 2u);
  // A refusal followed by a retry would show up here as a 429, so status 200 throughout proves
  // that the wait came first.
  for (const auto& r : world.requests()) EXPECT_EQ(r.status, 200) << r.path;
}

TEST_F(ModrinthClient, ServerErrorsAreRetriedTwiceAfterABackOff) {
  // The listed statuses are served one per request, after which the path answers normally: 502,
  // 503, then success on the third try.
  world.addFault("/v2/project/iris", fakeworld::Fault{.statuses = {502, 503}});
  auto r = modrinthGet(*app, "/v2/project/iris");
  ASSERT_TRUE(r.ok()) << r.msg();
  EXPECT_EQ(world.countRequests("/v2/project/iris"), 3u);
  // Four errors are queued, more than the client asks for, so it must stop by itself after the
  // first try and two retries.
  world.addFault("/v2/project/lithium", fakeworld::Fault{.statuses = {500, 500, 500, 500}});
  r = modrinthGet(*app, "/v2/project/lithium");
  ASSERT_FALSE(r.ok());
  // Once the retries are used up, the status of the reply is passed on in the message.
  EXPECT_EQ(r.msg(), "Modrinth 暂时无法使用（HTTP 500），请稍后再试");
  EXPECT_EQ(world.countRequests("/v2/project/lithium"), 3u);
}

TEST_F(ModrinthClient, SaysWhatWentWrongInWordsAndKinds) {
  // A successful reply whose body is a web page, as opposed to an HTTP error.
  world.handle("/v2/not-json", [](const fakeworld::Request&, fakeworld::Response& res) { res.setText("<html>"); });
  world.addFile("/v2/stall", "{}");
  world.addFault("/v2/stall", fakeworld::Fault{.statuses = {}, .stall = true});
  Waits w = waits();
  // Keeps the stalled case short, at 300 ms.
  w.headerMs = 300;
  setWaits(w);
  // Only the start of a message is compared, as connection errors go on with a cause that varies.
  // The kind lets callers tell a missing project from a failure without reading the words.
  struct Case {
    std::string path, msgStart;
    ErrorKind kind;
  } cases[] = {
      {"/v2/not-json", "Modrinth 的回复无法识别（不是 JSON）", ErrorKind::Failed},
      {"/v2/project/no-such-thing", "Modrinth 上找不到该项目或版本", ErrorKind::NotFound},
      {"/v2/stall", "无法连接 Modrinth：", ErrorKind::Failed},
  };
  for (const auto& c : cases) {
    auto r = modrinthGet(*app, c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_TRUE(startsWith(r.msg(), c.msgStart)) << c.path << ": " << r.msg();
    EXPECT_EQ(r.kind(), c.kind) << c.path;
  }
  // Nothing listens: the same words.
  ::setenv("TOVRA_URL_MODRINTH", ("http://127.0.0.1:" + std::to_string(testsupport::freePort())).c_str(), 1);
  // The changed variable takes effect only when the service addresses are read again.
  reloadServiceURLs();
  auto r = modrinthGet(*app, "/v2/project/sodium");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(startsWith(r.msg(), "无法连接 Modrinth：")) << r.msg();
}

TEST(ModrinthDocs, SearchRepliesOfBothShapes) {
  auto old = decodeModrinthSearch(Json::parse(dataFile("modrinth/aternos-search.pretty.json")));
  ASSERT_TRUE(old.ok());
  // The total is the service's count over its whole result, not the number of hits in this reply,
  // which is 3.
  EXPECT_EQ(old->total, 13560);
  ASSERT_EQ(old->hits.size(), 3u);
  EXPECT_EQ(old->hits[0].id, "P7dR8mSH");
  EXPECT_EQ(old->hits[0].author, "modmuss50");
  EXPECT_EQ(old->hits[0].icon, "https://cdn.modrinth.com/data/P7dR8mSH/icon.png");
  EXPECT_EQ(old->hits[0].categories, (std::vector<std::string>{"library", "fabric"}));
  auto now = decodeModrinthSearch(Json::parse(dataFile("modrinth/mc-panel-search-mod-chunky.json")));
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(now->total, 5);
  EXPECT_EQ(now->hits[1].title, "Auto Chunky");
  EXPECT_EQ(now->hits[1].categories, (std::vector<std::string>{"fabric", "optimization", "utility", "worldgen"}));

  // Hits without an id are dropped, odd fields read as absent, other shapes refused.
  auto odd = decodeModrinthSearch(Json::parse(R"J({"hits": [{"title": "no id"}, 7,
      {"project_id": "x", "downloads": "many", "icon_url": "javascript:alert(1)", "categories": [1, "a"]}]})J"));
  ASSERT_TRUE(odd.ok());
  // Of three entries one is left: the first has no project id and the second is a number, not an
  // object.
  ASSERT_EQ(odd->hits.size(), 1u);
  // The text "many" is not a number and reads as 0. In the same way an icon address with a script
  // scheme is discarded, and so is the category that is not text.
  EXPECT_EQ(odd->hits[0].downloads, 0);
  EXPECT_EQ(odd->hits[0].icon, "");
  EXPECT_EQ(odd->hits[0].categories, std::vector<std::string>{"a"});
  // The reply gives no total, so the hits that were kept are counted.
  EXPECT_EQ(odd->total, 1);
  // An array, "hits" that is not a list, a bare string and null are not search replies and give an
  // error rather than an empty result.
  for (const char* text : {"[]", R"({"hits": {}})", R"("hits")", "null"})
    EXPECT_FALSE(decodeModrinthSearch(Json::parse(text)).ok()) << text;
}

TEST(ModrinthDocs, VersionsKeepOnlyAFileThatCanBeFetchedAndChecked) {
  auto lithium = decodeModrinthVersions(Json::parse(dataFile("modrinth/project-versions-lithium.json")));
  ASSERT_EQ(lithium.size(), 43u);
  EXPECT_EQ(lithium.front().number, "mc1.20.4-0.12.1");
  // The versions keep the order of the reply, from newest to oldest.
  EXPECT_EQ(lithium.back().number, "mc1.16.4-0.6.0");
  for (const auto& v : lithium) ASSERT_TRUE(v.file) << v.number;  // older ones mark no file primary
  EXPECT_EQ(lithium.back().file->name, "lithium-fabric-mc1.16.4-0.6.0.jar");
  EXPECT_EQ(lithium[12].type, "beta");

  Json sodium = Json::parse(dataFile("modrinth/aternos-project-dependencies.pretty.json"))["versions"][0];
  auto withSources = decodeModrinthVersion(sodium);
  ASSERT_TRUE(withSources && withSources->file);
  EXPECT_EQ(withSources->file->name, "sodium-fabric-mc1.20-0.4.10+build.27.jar");  // the primary, not the sources

  auto chunky = decodeModrinthVersions(Json::parse(dataFile("modrinth/mc-panel-project-versions-chunky-fabric.json")));
  ASSERT_EQ(chunky.size(), 1u);
  ASSERT_EQ(chunky[0].deps.size(), 1u);
  EXPECT_EQ(chunky[0].deps[0].project, "P7dR8mSH");
  EXPECT_EQ(chunky[0].deps[0].type, "required");

  // 128 characters is the length of a SHA-512 written in hex.
  const std::string hash(128, 'a');
  // A file needs a web address and a SHA-512 to be kept. In the last case c.jar has no hash, so
  // the choice falls on b.jar, the last of the two usable files.
  struct Case {
    const char* name;
    Json files;
    std::string want;  // the file kept; empty: none
  } cases[] = {
      {"no files", Json::array(), ""},
      {"files not a list", "x.jar", ""},
      {"no SHA-512", Json::array({{{"url", "https://h/a.jar"}, {"filename", "a.jar"}, {"primary", true}}}), ""},
      {"no address", Json::array({{{"filename", "a.jar"}, {"hashes", {{"sha512", hash}}}, {"primary", true}}}), ""},
      {"not a web address",
       Json::array({{{"url", "file:///etc/passwd"}, {"filename", "a.jar"}, {"hashes", {{"sha512", hash}}}}}), ""},
      {"the primary one unusable: the last usable one",
       Json::array({{{"url", "https://h/a.jar"}, {"filename", "a.jar"}, {"hashes", {{"sha512", hash}}}},
                    {{"url", "https://h/b.jar"}, {"filename", "b.jar"}, {"hashes", {{"sha512", hash}}}},
                    {{"url", "https://h/c.jar"}, {"filename", "c.jar"}, {"primary", "yes"}}}),
       "b.jar"},
  };
  for (const auto& c : cases) {
    // "dependencies" is a number here, which reads as having none instead of failing the version.
    auto v = decodeModrinthVersion(Json{{"id", "v1"}, {"files", c.files}, {"dependencies", 5}});
    ASSERT_TRUE(v) << c.name;
    // A version without a usable file still decodes; only its file is left unset.
    EXPECT_EQ(v->file ? v->file->name : "", c.want) << c.name;
    EXPECT_TRUE(v->deps.empty()) << c.name;
  }
  // An id is the one thing a version cannot do without.
  EXPECT_FALSE(decodeModrinthVersion(Json{{"name", "no id"}}));
  EXPECT_TRUE(decodeModrinthVersions(Json{{"id", "not a list"}}).empty());
}

TEST(ModrinthDocs, AVersionFitsItsGameVersionAndLoader) {
  ModrinthVersion v;
  v.mc = {"1.20.1"};
  v.loaders = {"fabric"};
  struct Case {
    const char *mc, *loader;
    bool fits;
  } cases[] = {{"1.20.1", "fabric", true}, {"", "", true},
               {"1.20.1", "quilt", true},  {"1.20.1", "forge", false},
               {"1.20", "fabric", false},  {"", "neoforge", false}};
  // A Fabric version also fits Quilt but not Forge. Game versions are compared whole: 1.20 does
  // not match 1.20.1.
  for (const auto& c : cases) EXPECT_EQ(versionFits(v, c.mc, c.loader), c.fits) << c.mc << " " << c.loader;
}

TEST(SearchFacets, BuiltFromTheFilterAndTheLaunchBar) {
  const GameOf fabric{"1.20.1", "fabric"};
  auto facets = [](const ModSearch& s, const GameOf& g) {
    // resolveSearch fills the parts the filter leaves unset from the launch bar, and searchFacets
    // then turns the result into groups.
    auto r = resolveSearch(s, g);
    EXPECT_TRUE(r.ok()) << r.msg();
    // EXPECT lets the test go on, so an unresolved search must not be dereferenced here.
    return r.ok() ? searchFacets(*r).dump() : "";
  };
  // Modrinth joins the outer groups with "and" and the entries inside one with "or", so the Quilt
  // case finds mods for either loader. A nullopt in a filter takes the launch bar's value: with
  // {nullopt, "iris"} the version stays 1.20.1.
  struct Case {
    const char* name;
    ModSearch s;
    GameOf game;
    const char* want;
  } cases[] = {
      {"the launch bar's game and loader",
       {},
       fabric,
       R"([["project_type:mod"],["versions:1.20.1"],["categories:fabric"]])"},
      {"Quilt runs Fabric mods",
       {},
       {"1.21", "quilt"},
       R"([["project_type:mod"],["versions:1.21"],["categories:quilt","categories:fabric"]])"},
      {"no version installed", {}, {}, R"([["project_type:mod"]])"},
      {"resource packs have no loader",
       {.type = "resourcepack"},
       fabric,
       R"([["project_type:resourcepack"],["versions:1.20.1"]])"},
      {"a shader loader when named",
       {.type = "shader", .filter = {std::nullopt, "iris"}},
       fabric,
       R"([["project_type:shader"],["versions:1.20.1"],["categories:iris"]])"},
      {"any game version", {.filter = {"", std::nullopt}}, fabric, R"([["project_type:mod"],["categories:fabric"]])"},
      {"another game version and loader",
       {.filter = {"1.16.5", "forge"}},
       fabric,
       R"([["project_type:mod"],["versions:1.16.5"],["categories:forge"]])"},
  };
  for (const auto& c : cases) EXPECT_EQ(facets(c.s, c.game), c.want) << c.name;

  // Paging values out of range are pulled back instead of refused: limit 500 becomes 50, offset -3
  // becomes 0, and further down limit 0 becomes 1.
  auto paged = resolveSearch({.q = "钠 & co", .sort = "downloads", .offset = -3, .limit = 500}, fabric);
  ASSERT_TRUE(paged.ok());
  EXPECT_EQ(paged->s.limit, 50);
  EXPECT_EQ(paged->s.offset, 0);
  EXPECT_EQ(resolveSearch({.limit = 0}, fabric)->s.limit, 1);
  // The query must be percent-encoded, or its "&" would start a new parameter. It turns into %26,
  // a space into %20, and 钠 into its three UTF-8 bytes.
  EXPECT_TRUE(
      startsWith(searchPath(*paged), "/v2/search?query=%E9%92%A0%20%26%20co&facets=%5B%5B%22project_type%3Amod"))
      << searchPath(*paged);
  EXPECT_TRUE(endsWith(searchPath(*paged), "&index=downloads&offset=0&limit=50"));

  // Unlike paging, these are refused: an unknown type or sort order, a loader in the wrong case, a
  // version with a line break and one of 65 characters.
  for (const ModSearch& bad :
       {ModSearch{.type = "plugin"}, ModSearch{.sort = "stars"}, ModSearch{.filter = {std::nullopt, "Fabric"}},
        ModSearch{.filter = {"1.20\n", {}}}, ModSearch{.filter = {std::string(65, '1'), {}}}}) {
    auto r = resolveSearch(bad, fabric);
    ASSERT_FALSE(r.ok()) << bad.type << bad.sort;
    EXPECT_EQ(r.kind(), ErrorKind::BadRequest);
  }
}

TEST(ModIcons, OnlyTheFileHostAndOnlyRasterImages) {
  ::setenv("TOVRA_URL_MODRINTH_CDN", "https://cdn.example", 1);
  reloadServiceURLs();
  // Comparing only the beginning with the host would accept "cdn.example.evil". In
  // "cdn.example@evil" the part before the @ is user information and the real host is evil. Plain
  // http, a space and an address without a path are refused too.
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://cdn.example/data/AANobbMI/icon.png", true},
      {"https://cdn.example/data/a/b c.png", false},
      {"https://cdn.example.evil/x.png", false},
      {"https://cdn.example@evil/x.png", false},
      {"https://cdn.example/x@evil/x.png", false},
      {"https://cdn.example\\@evil/x.png", false},
      {"http://cdn.example/x.png", false},
      {"https://cdn.example", false},
      {"http://127.0.0.1:47211/api/state", false},
  };
  for (const auto& c : cases) EXPECT_EQ(onModrinthFileHost(c.url), c.ok) << c.url;
  ::unsetenv("TOVRA_URL_MODRINTH_CDN");
  // Puts the default address back, so tests that run later in this process do not see the example
  // host.
  reloadServiceURLs();
  // The type is read from the leading bytes, not from a file name or a header.
  EXPECT_EQ(iconType("\x89PNG\r\n\x1a\n...."), "image/png");
  // The length of 16 is given because the size field contains NUL bytes, at which a plain literal
  // would end.
  EXPECT_EQ(iconType(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp");
  EXPECT_EQ(iconType("\xff\xd8\xff\xe0"), "image/jpeg");
  // SVG is markup that can carry script, so it is not accepted as an image.
  EXPECT_EQ(iconType("<svg onload=alert(1)>"), "");
  EXPECT_EQ(iconType("<html>"), "");
}

}  // namespace
