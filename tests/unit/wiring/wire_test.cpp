/*
 * Checks how raw HTTP input becomes a request: the head is parsed and split, a route's body limit
 * is looked up, and a multipart body is fed to a reader that spools its files to disk. The
 * multipart tests share a pattern: a SpoolDir outlives the readers, which write into it, and
 * counting its entries shows whether a reader left anything behind. Feeding comes first, then
 * finish(), and only then are the fields and files of an accepted body examined.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <iterator>

#include "base/files.h"
#include "mods/modpack.h"
#include "wiring/routes.h"
#include "wiring/wire.h"

namespace {

TEST(Wire, TargetsAreDecodedAndQueriesSplit) {
  RequestHead head;
  // The path and the query decode differently: %20 gives the space in the path, while "+" gives
  // the one in name. The three bytes E5 8F B2 are the UTF-8 form of a single character.
  ASSERT_EQ(parseHead("GET /api/skins/preview%20x?name=a+b&x=%E5%8F%B2&flag HTTP/1.1\r\nHost: h", head), 0);
  HttpRequest q;
  ASSERT_EQ(requestFromHead(head, q), 0);
  EXPECT_EQ(q.path, "/api/skins/preview x");
  EXPECT_EQ(q.param("name"), "a b");
  EXPECT_EQ(q.param("x"), "史");
  // A key without "=" is still recorded, so its presence can be tested.
  EXPECT_EQ(q.query.count("flag"), 1u);
  EXPECT_EQ(q.header("host"), "h");
  // Each line has one defect: no version, a target without a leading slash, a fourth word, an
  // illegal character in the method, or an unsupported version.
  for (const char* bad : {"GET /x", "GET x HTTP/1.1", "GET /x HTTP/1.1 extra", "G@T /x HTTP/1.1", "GET /x HTTP/9"})
    EXPECT_EQ(parseHead(bad, head), 400) << bad;
}

TEST(Wire, EachRouteHasTheBodyLimitItNeeds) {
  App app("unused");
  Router routes = buildRouter(app, "");
  const uint64_t mib = 1 << 20;
  EXPECT_EQ(routes.bodyLimit("/api/settings"), mib);
  EXPECT_EQ(routes.bodyLimit("/api/launch"), mib);
  EXPECT_EQ(routes.bodyLimit("/index.html"), mib);
  EXPECT_EQ(routes.bodyLimit("/api/skins/upload"), 16 * mib);
  for (const char* upload : {"/api/resource-files/upload", "/api/pack/import"})
    EXPECT_EQ(routes.bodyLimit(upload), 1024 * mib) << upload;
  // A modpack larger than the import takes is refused at its head, before it is spooled.
  EXPECT_EQ(routes.bodyLimit("/api/modpack/import"), ModpackLimits{}.maxUpload + mib);
}

// A temporary folder of the test's own.
struct SpoolDir {
  // The process id keeps test processes that run at the same time out of each other's folder.
  // Within one process the name repeats, so two SpoolDirs must not be alive together.
  fs::path dir = fs::temp_directory_path() / ("wire-test-" + std::to_string(::getpid()));
  SpoolDir() { fs::create_directories(dir); }
  ~SpoolDir() { fs::remove_all(dir); }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }
};

std::string slurp(const std::string& path) {
  auto r = readFile(path);
  return r.ok() ? *r : "unreadable";
}

TEST(Wire, MultipartFilesAreWrittenAsTheyArriveWhateverThePiecesAndFieldsKept) {
  SpoolDir spool;
  // Bytes that begin like a delimiter inside the file, across the pieces it
  // is fed in.
  std::string big = std::string(70000, 'z') + "\r\n--XyY\r\n--Xy\r\n-" + std::string(30000, '\r') + "\r\n--X";
  // The file's 100021 bytes end in "\r\n--X" and the real delimiter follows at once. A reader that
  // has matched those five bytes must give them back to the file and start matching again at the
  // next "\r".
  std::string body =
      "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nsecret\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"icon\"; filename=\"a.png\"\r\nContent-Type: "
      "image/png\r\n\r\nPNG\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"C:\\\\tmp\\\\pack.zip\"\r\n\r\n" +
      big + "\r\n--XyZ--\r\nepilogue";
  // The delimiter "\r\n--XyZ" is seven bytes long, so one-byte pieces spread it over seven feeds,
  // while the whole body in one piece never splits it.
  for (size_t piece : {body.size(), size_t(1), size_t(7), size_t(4096)}) {
    SCOPED_TRACE(piece);
    {
      // The reader lives in an inner block so that its destructor has run before the folder is
      // counted.
      MultipartReader r("multipart/form-data; boundary=XyZ", spool.dir.string());
      for (size_t at = 0; at < body.size(); at += piece) ASSERT_TRUE(r.feed(std::string_view(body).substr(at, piece)));
      ASSERT_TRUE(r.finish());
      ASSERT_EQ(r.files.size(), 2u);
      EXPECT_EQ(r.form.find("password")->second, "secret");
      EXPECT_EQ(r.files[0].field, "icon");
      EXPECT_EQ(slurp(r.files[0].path()), "PNG");
      EXPECT_EQ(r.files[0].contentType, "image/png");
      EXPECT_EQ(r.files[1].field, "file");
      // The doubled backslashes stay as sent, and the name has no say in where the file is
      // spooled.
      EXPECT_EQ(r.files[1].filename, "C:\\\\tmp\\\\pack.zip");
      EXPECT_EQ(r.files[1].size, big.size());
      EXPECT_EQ(slurp(r.files[1].path()), big);
      EXPECT_EQ(fs::path(r.files[1].path()).parent_path(), spool.dir);
    }
    EXPECT_EQ(spool.entries(), 0u) << "the temporary files go with the request";
  }
}

TEST(Wire, MultipartBodiesThatBreakTheFormAreRefusedAndLeaveNoFile) {
  SpoolDir spool;
  const std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\n";
  std::string manyParts;
  // The <= makes kMaxParts + 1 parts, one over the bound.
  for (size_t i = 0; i <= MultipartReader::kMaxParts; i++) manyParts += part + "x\r\n";
  struct Case {
    std::string what, type, body;
  } cases[] = {
      {"no boundary", "multipart/form-data", part + "x\r\n--XyZ--"},
      {"no closing delimiter", "multipart/form-data; boundary=XyZ", part + "x"},
      {"no delimiter at all", "multipart/form-data; boundary=XyZ", "nothing"},
      {"garbage after a delimiter", "multipart/form-data; boundary=XyZ", "--XyZ!!\r\n"},
      {"a part head without end", "multipart/form-data; boundary=XyZ", "--XyZ\r\n" + std::string(20000, 'h')},
      {"text fields over their bound", "multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\n" +
           std::string(MultipartReader::kMaxFormBytes + 1, 't') + "\r\n--XyZ--"},
      {"too many parts", "multipart/form-data; boundary=XyZ", manyParts + "--XyZ--"},
  };
  for (const auto& c : cases) {
    MultipartReader r(c.type, spool.dir.string());
    // Some bodies may be refused while being fed, others only at the end, such as a missing
    // closing delimiter; either counts.
    bool ok = r.feed(c.body) && r.finish();
    EXPECT_FALSE(ok) << c.what;
    EXPECT_TRUE(r.files.empty()) << c.what;
    EXPECT_TRUE(r.writeError().empty()) << c.what;
    // The reader is still alive here, so the files must be gone on refusal, not just on
    // destruction. The empty writeError() above tells a malformed body from a failed write.
    EXPECT_EQ(spool.entries(), 0u) << c.what;
  }
  // A spool folder that cannot be written: the reason is kept for the reply.
  MultipartReader r("multipart/form-data; boundary=XyZ", (spool.dir / "missing").string());
  EXPECT_FALSE(r.feed(part + "x\r\n--XyZ--"));
  EXPECT_NE(r.writeError().find("missing"), std::string::npos) << r.writeError();
}

}  // namespace
