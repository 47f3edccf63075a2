#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "base/digest.h"
#include "base/strings.h"
#include "net_fixture.h"

namespace {

using fakeworld::Fault;

// An empty digest and a size of 0 mean "not known" and are not compared. The body has 11 bytes, so
// an expected size of 12 asks for a download even though the digest is right. Capitals in the
// digest make no difference.
TEST_F(NetTest, NeedDownloadDecidesBySizeThenDigest) {
  const std::string body = "hello world";
  const std::string sha = sha1Hex(body);  // 2aae6c35c94fcfb415dbe95f408b9ce91ee846ed
  put(file("f"), body);
  std::filesystem::create_directory(dir / "d");
  std::string upper = sha;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    const char* what;
    std::string path, sha1;
    int64_t size;
    bool want;
  } cases[] = {
      {"missing file", file("nope"), "", 0, true},
      {"directory", file("d"), "", 0, true},
      {"present, nothing known", file("f"), "", 0, false},
      {"right size, digest in capitals", file("f"), upper, 11, false},
      {"one byte short of the size", file("f"), sha, 12, true},
      {"right size, other digest", file("f"), std::string(40, '0'), 11, true},
      {"size unknown, digest matches", file("f"), sha, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(needDownload(c.path, c.sha1, c.size), c.want) << c.what;
}

// An empty file has a digest of its own; a missing one is an error and must not be mistaken for
// it.
TEST_F(NetTest, FileSHA1OfEmptyAndMissingFiles) {
  put(file("empty"), "");
  EXPECT_EQ(*fileSHA1(file("empty")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  put(file("abc"), "abc");
  EXPECT_EQ(*fileSHA1(file("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_FALSE(fileSHA1(file("missing")).ok());
}

// Links are followed to what they point to. "/dev/null" exists but is not a regular file, so it
// does not count as one.
TEST_F(NetTest, ExistsFileAndDirTellKindsApart) {
  put(file("f"), "x");
  std::filesystem::create_directory(dir / "d");
  std::filesystem::create_symlink(dir / "f", dir / "link");
  EXPECT_TRUE(existsFile(file("f")));
  EXPECT_TRUE(existsFile(file("link")));
  EXPECT_FALSE(existsFile(file("d")));
  EXPECT_FALSE(existsFile("/dev/null"));
  EXPECT_TRUE(existsDir(file("d")));
  EXPECT_FALSE(existsDir(file("f")));
  EXPECT_FALSE(existsDir(file("missing")));
}

TEST_F(NetTest, CopyFileCopiesEveryByteAndReportsMissingSource) {
  // Three MiB, so that a copy which stops after one buffer would be noticed. sample() gives the
  // same bytes for the same size, which lets the result be compared with a second call.
  put(file("src"), sample(3 << 20));
  ASSERT_TRUE(copyFile(file("src"), file("dst")).ok());
  EXPECT_EQ(slurp(file("dst")), sample(3 << 20));
  EXPECT_FALSE(copyFile(file("missing"), file("dst2")).ok());
}

TEST_F(NetTest, GetRetriesServerErrorsThenReturnsBody) {
  world.addFile("/doc.json", "{\"a\":1}");
  // Scripted statuses are used up one per request: two 503 replies, then the file itself, which
  // makes three requests.
  world.addFault("/doc.json", Fault{.statuses = {503, 503}});
  auto r = httpGet(url("/doc.json"));
  ASSERT_TRUE(r.ok()) << r.msg();
  EXPECT_EQ(*r, "{\"a\":1}");
  auto log = world.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].userAgent, "TOVRA/3.6.0 (Minecraft Launcher)");
}

// A 404 is final for httpGet, unlike for httpDownloadTo, which asks three times.
TEST_F(NetTest, GetDoesNotRetryClientErrors) {
  auto r = httpGet(url("/missing.json"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.msg(), "HTTP 404 " + url("/missing.json"));
  EXPECT_EQ(world.countRequests("/missing.json"), 1u);
}

TEST_F(NetTest, GetGivesUpAfterThreeServerErrors) {
  // The fourth status would succeed, so a client that tried once more would pass with "never". The
  // error reported is that of the last attempt, 503, not the first.
  world.addFault("/down", Fault{.statuses = {500, 502, 503, 200}});
  world.addFile("/down", "never");
  auto r = httpGet(url("/down"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.msg(), "HTTP 503 " + url("/down"));
  EXPECT_EQ(world.countRequests("/down"), 3u);
}

TEST_F(NetTest, GetJSONReportsUndecodableBody) {
  world.addFile("/bad.json", "{not json");
  Json j;
  EXPECT_FALSE(httpGetJSON(url("/bad.json"), j).ok());
  world.addFile("/good.json", "{\"k\":[1,2]}");
  ASSERT_TRUE(httpGetJSON(url("/good.json"), j).ok());
  EXPECT_EQ(j["k"][1], 2);
}

TEST_F(NetTest, MalformedAndForeignSchemeURLsFailAtOnce) {
  for (const char* bad : {"http://[::1", "file:///etc/passwd", "ftp://127.0.0.1/x"}) {
    auto r = httpGet(bad);
    EXPECT_FALSE(r.ok()) << bad;
  }
}

TEST_F(NetTest, DownloadTriesThreeTimesThenDeletesPart) {
  // The "out" folder is not created beforehand, and neither the file nor its ".part" may remain
  // after the failure.
  auto r = httpDownloadTo(url("/lib.jar"), file("out/lib.jar"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.msg(), "HTTP 404 " + url("/lib.jar"));
  EXPECT_EQ(world.countRequests("/lib.jar"), 3u);
  EXPECT_FALSE(std::filesystem::exists(file("out/lib.jar.part")));
  EXPECT_FALSE(std::filesystem::exists(file("out/lib.jar")));
  auto log = world.requests();
  EXPECT_EQ(log[0].userAgent, "TOVRA/3.6.0");
}

TEST_F(NetTest, DownloadResumesFromPartWithRange) {
  const std::string body = sample(5000);
  world.addFile("/big.bin", body);
  put(file("big.bin.part"), body.substr(0, 1000));
  auto r = httpDownloadTo(url("/big.bin"), file("big.bin"));
  ASSERT_TRUE(r.ok()) << r.msg();
  // The result is the size of the whole file, not the 4000 bytes that came over the network.
  EXPECT_EQ(*r, 5000);
  EXPECT_EQ(slurp(file("big.bin")), body);
  EXPECT_FALSE(std::filesystem::exists(file("big.bin.part")));
  auto log = world.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].range, "bytes=1000-");
  EXPECT_EQ(log[0].status, 206);
}

// Asked for the bytes from 1000 on, the server sends all 4000. Appending them would leave 5000
// bytes starting with 'x', so the part has to be overwritten. The single request shows that the
// full reply is used as it is and not asked for again.
TEST_F(NetTest, ServerIgnoringRangeRestartsTheFile) {
  const std::string body = sample(4000);
  world.addFile("/f.bin", body);
  world.addFault("/f.bin", Fault{.statuses = {}, .ignoreRange = true});
  put(file("f.bin.part"), std::string(1000, 'x'));
  auto r = httpDownloadTo(url("/f.bin"), file("f.bin"), Expect{sha1Hex(body), 4000});
  ASSERT_TRUE(r.ok()) << r.msg();
  EXPECT_EQ(slurp(file("f.bin")), body);
  EXPECT_EQ(world.countRequests("/f.bin"), 1u);
}

// Without a digest or size the client cannot tell that the part is complete. It asks for the bytes
// from 2000 on, which do not exist, and gets 416 on all three attempts. Deleting the part lets a
// later call start from nothing instead of failing the same way.
TEST_F(NetTest, CompletePartEarnsRefusedRangesAndIsDeleted) {
  const std::string body = sample(2000);
  world.addFile("/whole.bin", body);
  put(file("whole.bin.part"), body);
  auto r = httpDownloadTo(url("/whole.bin"), file("whole.bin"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.msg(), "HTTP 416 " + url("/whole.bin"));
  EXPECT_EQ(world.countRequests("/whole.bin"), 3u);
  EXPECT_FALSE(std::filesystem::exists(file("whole.bin.part")));
}

// The counterpart of the test above: with digest and size known, the part can be checked on disk
// and moved without asking the server.
TEST_F(NetTest, CompletePartWithKnownDigestIsMovedWithoutRequest) {
  const std::string body = sample(2000);
  world.addFile("/whole.bin", body);
  put(file("whole.bin.part"), body);
  auto r = httpDownloadTo(url("/whole.bin"), file("whole.bin"), Expect{sha1Hex(body), 2000});
  ASSERT_TRUE(r.ok()) << r.msg();
  EXPECT_EQ(slurp(file("whole.bin")), body);
  EXPECT_EQ(world.countRequests("/whole.bin"), 0u);
}

TEST_F(NetTest, DroppedConnectionIsResumedOnTheNextAttempt) {
  const std::string body = sample(300000);
  world.addFile("/drop.bin", body);
  // With times set to 1 only the first reply is cut. Its 100000 bytes stay in the part, so the
  // second request asks for the remaining 200000.
  world.addFault("/drop.bin", Fault{.statuses = {}, .dropAfter = 100000, .times = 1});
  auto r = httpDownloadTo(url("/drop.bin"), file("drop.bin"), Expect{sha1Hex(body), 300000});
  ASSERT_TRUE(r.ok()) << r.msg();
  EXPECT_EQ(slurp(file("drop.bin")), body);
  auto log = world.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].range, "bytes=100000-");
}

TEST_F(NetTest, ResumedPartIsHashedBeforeTheRest) {
  const std::string body = sample(8000);
  world.addFile("/v.bin", body);
  // A corrupt beginning is only visible through the digest of the whole.
  std::string bad = body.substr(0, 1000);
  // Flips one bit inside the first 1000 bytes. The resumed download reaches the right size but not
  // the right digest, so the part is dropped and the second request carries no range. Resuming
  // again would keep the bad byte.
  bad[10] ^= 1;
  put(file("v.bin.part"), bad);
  auto r = httpDownloadTo(url("/v.bin"), file("v.bin"), Expect{sha1Hex(body), 8000});
  ASSERT_TRUE(r.ok()) << r.msg();
  EXPECT_EQ(slurp(file("v.bin")), body);
  auto log = world.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].range, "bytes=1000-");
  EXPECT_EQ(log[1].range, "");
}

TEST_F(NetTest, WrongBytesNeverReachTheDestination) {
  const std::string body = sample(10000);
  world.addFile("/w.bin", body);
  // No times limit is given, so each of the three attempts gets wrong bytes.
  world.addFault("/w.bin", Fault{.statuses = {}, .wrongBytes = true});
  auto r = httpDownloadTo(url("/w.bin"), file("w.bin"), Expect{sha1Hex(body), 10000});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.msg().find("SHA-1"), std::string::npos) << r.msg();
  EXPECT_EQ(world.countRequests("/w.bin"), 3u);
  EXPECT_FALSE(std::filesystem::exists(file("w.bin")));
  EXPECT_FALSE(std::filesystem::exists(file("w.bin.part")));
}

TEST_F(NetTest, Sha512ExpectationWinsOverTheOthersAndKeepsAMismatchOut) {
  const std::string body = sample(5000);
  world.addFile("/m.jar", body);
  // A right SHA-512 passes whatever the other digests say; a wrong one never reaches the name.
  Expect good = Expect::bySha512(sha512Hex(body), 5000);
  good.sha1 = std::string(40, '0');
  auto r = httpDownloadTo(url("/m.jar"), file("m.jar"), good);
  ASSERT_TRUE(r.ok()) << r.msg();
  EXPECT_EQ(slurp(file("m.jar")), body);
  Expect bad = Expect::bySha512(sha512Hex(body + "x"), 5000);
  bad.sha1 = sha1Hex(body);
  r = httpDownloadTo(url("/m.jar"), file("other.jar"), bad);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.msg().find("sha512 校验失败"), std::string::npos) << r.msg();
  EXPECT_FALSE(std::filesystem::exists(file("other.jar")));
  EXPECT_FALSE(std::filesystem::exists(file("other.jar.part")));
}

TEST_F(NetTest, ServiceRepliesCarryTheFinalReplysHeaders) {
  world.handle("/limited", [](const fakeworld::Request&, fakeworld::Response& res) {
    res.headers.emplace_back("X-Ratelimit-Remaining", "  7 ");
    res.setText("ok");
  });
  ServiceCall call;
  call.url = url("/limited");
  auto r = callService(call);
  ASSERT_TRUE(r.ok()) << r.msg();
  EXPECT_EQ(r->header("x-ratelimit-remaining"), "7");
  EXPECT_EQ(r->header("X-Absent"), "");
}

TEST_F(NetTest, StalledServerRunsIntoTheHeaderTimeout) {
  world.addFile("/slow", "x");
  world.addFault("/slow", Fault{.statuses = {}, .stall = true});
  Waits t = saved;
  t.headerMs = 700;
  setWaits(t);
  auto r = httpDownloadResume(url("/slow"), file("slow.part"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.msg(), "timeout awaiting response headers");
  EXPECT_FALSE(std::filesystem::exists(file("slow.part")));
}

TEST_F(NetTest, DownloadsToOneDestinationDoNotOverlap) {
  std::atomic<int> inFlight{0}, maxInFlight{0};
  // The handler stays busy for 300 ms, long enough for a second download to arrive meanwhile if
  // nothing held it back; maxInFlight would then reach 2. Both callers still send a request of
  // their own, so the second waits but is not skipped.
  world.handle("/same.bin", [&](const fakeworld::Request&, fakeworld::Response& res) {
    int now = ++inFlight;
    maxInFlight = std::max(maxInFlight.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    --inFlight;
    res.body = "same";
  });
  std::thread a([&] { EXPECT_TRUE(httpDownloadTo(url("/same.bin"), file("same.bin")).ok()); });
  std::thread b([&] { EXPECT_TRUE(httpDownloadTo(url("/same.bin"), file("same.bin")).ok()); });
  a.join();
  b.join();
  EXPECT_EQ(world.countRequests("/same.bin"), 2u);
  EXPECT_EQ(maxInFlight.load(), 1);
  EXPECT_EQ(slurp(file("same.bin")), "same");
}

TEST_F(NetTest, OneThreadReusesItsConnection) {
  world.addFile("/a.bin", sample(20000));
  for (int i = 0; i < 10; i++) {
    auto r = httpDownloadTo(url("/a.bin"), file("a" + std::to_string(i)));
    ASSERT_TRUE(r.ok()) << r.msg();
  }
  // httpGet has to use the same connection as the ten downloads before it: eleven requests, one
  // accepted connection.
  ASSERT_TRUE(httpGet(url("/a.bin")).ok());
  EXPECT_EQ(world.connectionsAccepted(), 1);
}

TEST_F(NetTest, ProgressSeesEveryByte) {
  world.addFile("/p.bin", sample(123456));
  int64_t seen = 0;
  // The callback gets the bytes added since its last call, not a running total, so the sum must
  // equal the file size.
  auto r = httpDownloadTo(url("/p.bin"), file("p.bin"), {}, [&](int64_t n) { seen += n; });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(seen, 123456);
}

}  // namespace

namespace {

using fakeworld::Fault;

// Every file of a batch ends as httpDownloadTo would end it: good bodies
// (more than one batch's worth) are written, a bad first attempt is retried,
// lasting faults fail after three requests in all, a ".part" is resumed.
TEST_F(NetTest, DownloadBatchEndsEachFileLikeASingleDownload) {
  struct Case {
    std::string name;
    // The served body is longer than this, because the case name is appended to it.
    size_t size;
    std::optional<Fault> fault;
    bool partial;  // a ".part" of the first 1000 bytes is there
    bool ok;
    size_t requests;
    bool stale = false;  // an older file of another content is in the way
  };
  // Both ways a batch can check its files: each body as it streams in, or
  // bodies held for the vector lanes (whose results equal the single hash
  // where the lanes do not run).
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "streamed");
    // Both rounds share one world and one folder. The prefix keeps their paths, files and request
    // counts apart.
    const std::string mode = held ? "held-" : "streamed-";
    std::vector<Case> cases;
    for (int i = 0; i < 20; i++)
      cases.push_back({strf("%sgood%d", mode.c_str(), i), 1000u + 997u * i, std::nullopt, false, true, 1});
    cases.push_back({mode + "wrong-once", 5000, Fault{.statuses = {}, .wrongBytes = true, .times = 1}, false, true, 2});
    cases.push_back({mode + "wrong-always", 5000, Fault{.statuses = {}, .wrongBytes = true}, false, false, 3});
    // Three 404 replies use up the three attempts; a fourth request would find the file and break
    // the expected count.
    cases.push_back({mode + "missing", 5000, Fault{.statuses = {404, 404, 404}}, false, false, 3});
    cases.push_back({mode + "dropped", 300000, Fault{.statuses = {}, .dropAfter = 100000, .times = 1}, false, true, 2});
    cases.push_back({mode + "resumed", 8000, std::nullopt, true, true, 1});
    cases.push_back({mode + "replaced", 7000, std::nullopt, false, true, 1, true});

    // Holds a list per name so that a callback made twice shows up as well as one never made.
    // Declared outside the block because the callbacks write to it until the batch is gone.
    std::map<std::string, std::vector<Result<int64_t>>> results;
    {
      // Nothing waits for the batch explicitly: leaving the block destroys it, and by then every
      // file has to be finished. The results are read only afterwards.
      DownloadBatch batch(held);
      for (const auto& c : cases) {
        // Appending the name gives files of equal size different contents, so bodies or digests
        // mixed up between them are caught. For "streamed-good0" that is 1000 + 14 = 1014 bytes.
        const std::string body = sample(c.size) + c.name;
        world.addFile("/" + c.name, body);
        if (c.fault) world.addFault("/" + c.name, *c.fault);
        if (c.partial) put(file(c.name + ".part"), body.substr(0, 1000));
        if (c.stale) put(file(c.name), "stale");
        batch.add(url("/" + c.name), file(c.name), Expect{sha1Hex(body), static_cast<int64_t>(body.size())},
                  [&results, name = c.name](const Result<int64_t>& r) { results[name].push_back(r); });
      }
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string body = sample(c.size) + c.name;
      // If the callback never ran, the lookup creates an empty list and the check fails on size 0.
      ASSERT_EQ(results[c.name].size(), 1u);
      const auto& r = results[c.name][0];
      EXPECT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.msg());
      EXPECT_EQ(world.countRequests("/" + c.name), c.requests);
      EXPECT_FALSE(std::filesystem::exists(file(c.name + ".part")));
      if (c.ok) {
        EXPECT_EQ(*r, static_cast<int64_t>(body.size()));
        EXPECT_EQ(slurp(file(c.name)), body);
      } else {
        EXPECT_FALSE(std::filesystem::exists(file(c.name)));
      }
    }
    // The log keeps the requests of both rounds, so the path is compared with this round's prefix.
    for (const auto& req : world.requests()) {
      if (req.path == "/" + mode + "resumed") {
        EXPECT_EQ(req.range, "bytes=1000-");
      }
    }
  }
}

}  // namespace
