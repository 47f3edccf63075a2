/*
 * Checks player-name cleaning and UUID formatting as plain functions, then runs offline sign-in,
 * saving and loading against a real App on a temporary data folder. The fixture loads the settings
 * and points the log at that folder, so account file, key and log can be read back from disk.
 * Tests that care about announcements subscribe before they act and drain the queue afterwards.
 * The load tests write the account file by hand and then call loadAccount, so what they see must
 * come from the load.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "account/account.h"
#include "account/player.h"
#include "app/app.h"
#include "app/log.h"
#include "base/files.h"
#include "support/launcher.h"

namespace {

struct AppFixture : ::testing::Test {
  std::string dir = testsupport::makeTempDir("tovra-account").string();
  // Members are initialised in declaration order, so dir has to stay above app, which is built
  // from it.
  App app{dir};
  void SetUp() override {
    app.loadSettings();
    publishLogTarget(dir);
  }
  void TearDown() override {
    // The log file lies inside dir, so the log is reset before the folder is removed.
    resetLogForTests();
    fs::remove_all(dir);
  }
};

// Token and RefreshToken hold different text, so a test can search files, events and log lines for
// each one separately.
AccountInfo microsoftAccount() {
  AccountInfo a;
  a.Name = "Notch";
  a.UUID = "069a79f4-44e9-4726-a5be-fca90e38aaf5";
  a.Token = "eyJhbGciOiJIUzI1NiJ9.secret-access";
  a.Online = true;
  a.Mode = AccountMode::Microsoft;
  a.RefreshToken = "M.R3_BAY.secret-refresh";
  a.XUID = "2535405290";
  a.ExpiresAt = 1893456000;
  a.GamerTag = "Notch";
  a.JavaOwned = true;
  return a;
}

}  // namespace

// Short results are padded with their last character: "ab" gives "abb" and "x" gives "xxx". Twenty
// letters are cut to 16, and input without one usable character becomes "Player".
TEST(PlayerName, SanitizeKeepsAsciiWordCharactersPadsAndCuts) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Steve", "Steve"},
      {"\xE5\xB0\x8F\xE6\x98\x8E"
       "Alex!",
       "Alex"},  // two Chinese characters first
      {"ab", "abb"},
      {"x", "xxx"},
      {"!?-. ", "Player"},
      {"", "Player"},
      {"abcdefghijklmnopqrst", "abcdefghijklmnop"},
      {"  \"Bob Ross\"  ", "BobRoss"},
      {"\xC3\xA9t\xC3\xA9", "ttt"},  // accented letters are not ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizePlayerName(c.in), c.want) << c.in;
}

// The third group starts with b and the fourth with f, where a version 3 UUID has 3 and one of 8
// to b: no version or variant bits are stamped over the digest. Letter case counts, so "steve" is
// a different player.
TEST(PlayerName, OfflineUUIDKeepsTheDigestBytes) {
  EXPECT_EQ(offlineUUID("Steve"), "5627dd98-e6be-bc21-f8a8-e92344183641");
  EXPECT_NE(offlineUUID("steve"), offlineUUID("Steve"));
}

// Letter case is kept. Input of another length only loses its dashes, with no padding and no
// error.
TEST(NormalizeUUID, DashesAndLength) {
  EXPECT_EQ(normalizeUUID("069a79f444e94726a5befca90e38aaf5"), "069a79f4-44e9-4726-a5be-fca90e38aaf5");
  EXPECT_EQ(normalizeUUID("069A79F4-44E9-4726-A5BE-FCA90E38AAF5"), "069A79F4-44E9-4726-A5BE-FCA90E38AAF5");
  EXPECT_EQ(normalizeUUID("12-34-ab"), "1234ab");
}

// Sign-in refuses what sanitizePlayerName would repair: "ab" is an error here, while there it
// becomes "abb".
TEST_F(AppFixture, OfflineLoginRefusesBadNamesAndKeepsTheAccount) {
  struct Case {
    std::string name, msg;
  } cases[] = {
      {"   ", "请输入玩家名"},
      {"ab", "玩家名至少 3 个字符"},
      {"abcdefghijklmnopq", "玩家名不能超过 16 个字符"},
      {"Bob Ross", "玩家名只能包含字母、数字和下划线（不允许空格或中文）"},
      {"\xE5\xB0\x8F\xE6\x98\x8E\xE5\xB0\x8F\xE6\x98\x8E", "玩家名只能包含字母、数字和下划线（不允许空格或中文）"},
      {"\"Steve\"", "玩家名只能包含字母、数字和下划线（不允许空格或中文）"},
  };
  for (const auto& c : cases) {
    auto r = offlineLogin(app, c.name);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.msg(), c.msg) << c.name;
    EXPECT_EQ(r.kind(), ErrorKind::BadRequest) << c.name;
  }
  // Checked once after all the refusals: none of them may set an account or create the file.
  EXPECT_EQ(currentAccount(app).Name, "");
  EXPECT_FALSE(isRegularFile(app.accountFile()));
}

TEST_F(AppFixture, OfflineLoginTrimsSavesAndAnnounces) {
  auto sub = subscribe();
  auto r = offlineLogin(app, "  Alex \t");
  ASSERT_TRUE(r.ok()) << r.msg();
  Json acc = accountPageForm(*r);
  EXPECT_EQ(acc["name"], "Alex");
  EXPECT_EQ(acc["uuid"], offlineUUID("Alex"));
  EXPECT_EQ(acc["mode"], "offline");
  EXPECT_EQ(acc["online"], false);
  EXPECT_EQ(acc["token"], "");  // never leaves the launcher, even "offline"

  auto onDisk = readAccountFile(dir, app.accountFile());
  ASSERT_TRUE(onDisk.ok());
  EXPECT_EQ(onDisk->Token, "offline");
  EXPECT_EQ(onDisk->UUID, offlineUUID("Alex"));

  StreamMessage m;
  bool sawAccount = false;
  // Each account event overwrites sawAccount, so the last one received has to name Alex.
  while (sub->pop(m, 50))
    if (m.name == "account") sawAccount = parseJson(m.data).value()["name"] == "Alex";
  EXPECT_TRUE(sawAccount);
  unsubscribe(sub);

  logout(app);
  EXPECT_EQ(accountToJson(currentAccount(app)), accountToJson(AccountInfo{}));
  EXPECT_EQ(accountToJson(readAccountFile(dir, app.accountFile()).value()), accountToJson(AccountInfo{}));
}

TEST_F(AppFixture, CredentialsAreProtectedOnDiskAndAbsentFromEverythingThatLeaves) {
  AccountInfo a = microsoftAccount();
  auto sub = subscribe();
  app.part<AccountStore>().replace(app, a);
  // The token is logged in full on purpose; the checks below want the line kept but the token gone
  // from it.
  logf("token by mistake: %s", a.Token.c_str());

  std::string file = readFile(app.accountFile()).value();
  EXPECT_EQ(file.find(a.Token), std::string::npos);
  EXPECT_EQ(file.find(a.RefreshToken), std::string::npos);
  EXPECT_NE(file.find("\"xuid\": \"2535405290\""), std::string::npos);  // the rest stays readable
  struct stat st {};
  ASSERT_EQ(::stat(app.accountFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto back = readAccountFile(dir, app.accountFile());
  ASSERT_TRUE(back.ok());
  // Comparing the JSON forms covers each field accountToJson writes, the two decrypted tokens
  // included.
  EXPECT_EQ(accountToJson(back.value()), accountToJson(a));

  StreamMessage m;
  int events = 0;
  while (sub->pop(m, 50)) {
    events += m.name == "account";
    EXPECT_EQ(m.data.find(a.Token), std::string::npos) << m.data;
    EXPECT_EQ(m.data.find(a.RefreshToken), std::string::npos) << m.data;
  }
  EXPECT_EQ(events, 1);
  unsubscribe(sub);
  for (const auto& line : logs()) EXPECT_EQ(line.find(a.Token), std::string::npos) << line;
  std::string logFile = readFile(joinPath(dir, "tovra.log")).value();
  // Finding the rest of the line shows that the token was masked, not that the whole line was
  // lost.
  EXPECT_NE(logFile.find("token by mistake"), std::string::npos);
  EXPECT_EQ(logFile.find(a.Token), std::string::npos);
  Json page = accountPageForm(a);
  EXPECT_EQ(page["token"], "");
  EXPECT_FALSE(page.contains("refreshToken"));
}

TEST_F(AppFixture, LoadReadsPlainOlderFilesAndWritesThemProtected) {
  AccountInfo a = microsoftAccount();
  ASSERT_TRUE(writeFile(app.accountFile(), dumpIndented(accountToJson(a))).ok());
  loadAccount(app);
  EXPECT_EQ(currentAccount(app).Token, a.Token);
  EXPECT_EQ(currentAccount(app).RefreshToken, a.RefreshToken);
  saveAccount(app);
  EXPECT_EQ(readFile(app.accountFile()).value().find(a.Token), std::string::npos);
}

TEST_F(AppFixture, DamagedFilesLeaveTheEmptyOfflineRecord) {
  for (const std::string text : {"{not json", "[]", R"({"name": 5, "token": "x"})", ""}) {
    ASSERT_TRUE(writeFile(app.accountFile(), text).ok());
    app.part<AccountStore>().replace(app, microsoftAccount());
    // replace writes the account file itself, so the damaged text has to be put back before the
    // load.
    ASSERT_TRUE(writeFile(app.accountFile(), text).ok());
    loadAccount(app);
    EXPECT_EQ(currentAccount(app).Name, "") << text;
    EXPECT_EQ(currentAccount(app).Mode, AccountMode::Offline) << text;
  }
  // A protected value whose key is gone is dropped, not shown as cipher text.
  app.part<AccountStore>().replace(app, microsoftAccount());
  fs::remove(joinPath(dir, "account.key"));
  loadAccount(app);
  EXPECT_EQ(currentAccount(app).Name, "Notch");
  EXPECT_EQ(currentAccount(app).Token, "");
}
