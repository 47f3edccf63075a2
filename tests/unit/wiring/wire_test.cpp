#include <gtest/gtest.h>

#include "wiring/wire.h"

namespace {

TEST(Wire, TargetsAreDecodedAndQueriesSplit) {
  RequestHead head;
  ASSERT_EQ(parseHead("GET /api/skins/preview%20x?name=a+b&x=%E5%8F%B2&flag HTTP/1.1\r\nHost: h", head), 0);
  HttpRequest q;
  ASSERT_EQ(requestFromHead(head, q), 0);
  EXPECT_EQ(q.path, "/api/skins/preview x");
  EXPECT_EQ(q.param("name"), "a b");
  EXPECT_EQ(q.param("x"), "史");
  EXPECT_EQ(q.query.count("flag"), 1u);
  EXPECT_EQ(q.header("host"), "h");
  for (const char* bad : {"GET /x", "GET x HTTP/1.1", "GET /x HTTP/1.1 extra", "G@T /x HTTP/1.1", "GET /x HTTP/9"})
    EXPECT_EQ(parseHead(bad, head), 400) << bad;
}

TEST(Wire, EachRouteHasTheBodyLimitItNeeds) {
  const uint64_t mib = 1 << 20;
  EXPECT_EQ(bodyLimitFor("/api/settings"), mib);
  EXPECT_EQ(bodyLimitFor("/api/launch"), mib);
  EXPECT_EQ(bodyLimitFor("/api/skins/upload"), 16 * mib);
  for (const char* upload : {"/api/modpack/import", "/api/resource-files/upload", "/api/pack/import"})
    EXPECT_EQ(bodyLimitFor(upload), 1024 * mib) << upload;
}

TEST(Wire, MultipartFormsGiveFilesAndFieldsAndTheLargestFileTakesTheBody) {
  std::string big(100000, 'z');
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nsecret\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"icon\"; filename=\"a.png\"\r\nContent-Type: "
      "image/png\r\n\r\nPNG\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"C:\\\\tmp\\\\pack.zip\"\r\n\r\n" +
      big + "\r\n--XyZ--\r\n";
  std::vector<UploadedFile> files;
  std::multimap<std::string, std::string> form;
  ASSERT_TRUE(parseMultipart(body, "multipart/form-data; boundary=XyZ", files, form));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(form.find("password")->second, "secret");
  EXPECT_EQ(files[0].field, "icon");
  EXPECT_EQ(files[0].content, "PNG");
  EXPECT_EQ(files[0].contentType, "image/png");
  EXPECT_EQ(files[1].field, "file");
  EXPECT_EQ(files[1].filename, "C:\\\\tmp\\\\pack.zip");
  EXPECT_EQ(files[1].content, big);
  EXPECT_TRUE(body.empty());

  for (const char* bad :
       {"--XyZ\r\nno end", "nothing", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx"}) {
    std::string b = bad;
    files.clear();
    EXPECT_FALSE(parseMultipart(b, "multipart/form-data; boundary=XyZ", files, form)) << bad;
  }
  std::string b = "x";
  EXPECT_FALSE(parseMultipart(b, "multipart/form-data", files, form));
}

}  // namespace
