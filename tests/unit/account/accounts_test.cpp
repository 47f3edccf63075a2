// The list of accounts: what a sign-in adds or updates, switching, removing,
// the per-instance choice, the file across restarts, and a damaged list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "account/account.h"
#include "account/accounts.h"
#include "app/app.h"
#include "app/log.h"
#include "base/files.h"
#include "support/launcher.h"

namespace {

// Builds an account whose key lands in the field that identifies it: UUID for Online and
// Yggdrasil, XUID for Microsoft. Offline ignores key and token, since the name alone tells such
// accounts apart.
AccountInfo record(AccountMode mode, const std::string& name, const std::string& key, const std::string& token) {
  AccountInfo a;
  a.Name = name;
  a.Mode = mode;
  a.Online = mode != AccountMode::Offline;
  a.Token = token;
  switch (mode) {
    case AccountMode::Offline: a.Token = "offline"; break;
    case AccountMode::Online:
      a.Server = "http://accounts.example";
      a.UUID = key;
      break;
    case AccountMode::Microsoft:
      a.XUID = key;
      a.RefreshToken = "refresh-" + token;
      // An empty token stands for an Xbox sign-in without a Java profile, so record(Microsoft,
      // "XboxTag", "uhs-1", "") gives JavaOwned false while the refresh token is still filled.
      a.JavaOwned = !token.empty();
      a.ExpiresAt = 4102444800;  // far ahead: no renewal due
      break;
    case AccountMode::Yggdrasil:
      a.Server = "http://skins.example/api/yggdrasil";
      a.UUID = key;
      a.RefreshToken = "client-" + token;
      break;
  }
  return a;
}

// Drops the value and keeps the outcome, so that switchAccount, which returns a Result, fits the
// same table as removeAccount, which returns a Status.
template <class T>
Status statusOf(const Result<T>& r) {
  return r.ok() ? Status() : Status(r.error());
}

struct AccountList : ::testing::Test {
  std::string dir = testsupport::makeTempDir("tovra-accounts").string();
  // Held by pointer so that restart() can replace it. It is built from dir and must stay declared
  // below it.
  std::unique_ptr<App> app = std::make_unique<App>(dir);
  void SetUp() override {
    app->loadSettings();
    loadAccount(*app);
    publishLogTarget(dir);
  }
  void TearDown() override {
    resetLogForTests();
    fs::remove_all(dir);
  }
  AccountStore& store() { return app->part<AccountStore>(); }
  void signIn(const AccountInfo& a) { store().replace(*app, a); }
  // name:mode of each entry, the current one marked with "*".
  std::vector<std::string> shown() {
    // The order is the store's own, so comparing with shown() also checks that an update leaves an
    // entry in its place.
    std::vector<std::string> out;
    for (const auto& e : store().entries())
      out.push_back((e.id == store().currentId() ? "*" : "") + e.info.Name + ":" + accountModeName(e.info.Mode));
    return out;
  }
  // Finds the first entry with this name, or "" when there is none. Tests use the empty string to
  // tell a new name from a listed one.
  std::string idOf(const std::string& name) {
    for (const auto& e : store().entries())
      if (e.info.Name == name) return e.id;
    return "";
  }
  // A second start on the same data folder.
  void restart() {
    // The new App is built before the assignment destroys the old one. A reference taken from
    // store() earlier is invalid after this.
    app = std::make_unique<App>(dir);
    app->loadSettings();
    loadAccount(*app);
  }
  void nameForInstance(const std::string& instance, const std::string& account) {
    // Replaces the whole instance list with this one entry and makes it current, so a second call
    // does not add an instance but changes what the only one names. An empty account means no
    // choice.
    app->settings.update([&](Settings& s) {
      s.Instances = {Instance{instance, instance, account}};
      s.CurrentInstance = instance;
    });
  }
  using V = std::vector<std::string>;
};

// The steps build on each other, and each row gives the whole list after its sign-in. A known
// identity is updated in place and only the star moves. XboxTag and MsPlayer share the key
// "uhs-1", so the second renames the entry and the list stays at three; BeaTwo and BeaOne share a
// server but differ in UUID, so they are two entries.
TEST_F(AccountList, SignInsAddOrUpdateTheEntryOfTheirIdentity) {
  struct Step {
    const char* what;
    AccountInfo a;
    std::vector<std::string> after;
  };
  const Step steps[] = {
      {"an offline name", record(AccountMode::Offline, "Steve", "", ""), {"*Steve:offline"}},
      {"another name", record(AccountMode::Offline, "Alex", "", ""), {"Steve:offline", "*Alex:offline"}},
      {"the first name again", record(AccountMode::Offline, "Steve", "", ""), {"*Steve:offline", "Alex:offline"}},
      {"a Microsoft account without Java yet",
       record(AccountMode::Microsoft, "XboxTag", "uhs-1", ""),
       {"Steve:offline", "Alex:offline", "*XboxTag:microsoft"}},
      {"the same Xbox user with its profile",
       record(AccountMode::Microsoft, "MsPlayer", "uhs-1", "mc-1"),
       {"Steve:offline", "Alex:offline", "*MsPlayer:microsoft"}},
      {"a skin site's profile",
       record(AccountMode::Yggdrasil, "BeaTwo", "2b3c", "ygg-1"),
       {"Steve:offline", "Alex:offline", "MsPlayer:microsoft", "*BeaTwo:yggdrasil"}},
      {"another profile of that site",
       record(AccountMode::Yggdrasil, "BeaOne", "1a2b", "ygg-2"),
       {"Steve:offline", "Alex:offline", "MsPlayer:microsoft", "BeaTwo:yggdrasil", "*BeaOne:yggdrasil"}},
      {"the first profile, new tokens",
       record(AccountMode::Yggdrasil, "BeaTwo", "2b3c", "ygg-3"),
       {"Steve:offline", "Alex:offline", "MsPlayer:microsoft", "*BeaTwo:yggdrasil", "BeaOne:yggdrasil"}},
      {"an account-server user",
       record(AccountMode::Online, "carol", "c0", "srv-1"),
       {"Steve:offline", "Alex:offline", "MsPlayer:microsoft", "BeaTwo:yggdrasil", "BeaOne:yggdrasil",
        "*carol:online"}},
  };
  std::map<std::string, std::string> ids;  // name -> the id it got first
  for (const Step& s : steps) {
    // Empty for a name not listed yet. That includes MsPlayer, whose entry is still called XboxTag
    // at this point, so its id is compared separately after the loop.
    std::string before = idOf(s.a.Name);
    signIn(s.a);
    EXPECT_EQ(shown(), s.after) << s.what;
    if (!before.empty()) {
      EXPECT_EQ(idOf(s.a.Name), before) << s.what << ": the id stays";
    }
    EXPECT_EQ(currentAccount(*app).Name, s.a.Name) << s.what;
    ids[s.a.Name] = idOf(s.a.Name);
  }
  // The renewed tokens are the entry's.
  EXPECT_EQ(store().entry(idOf("BeaTwo"))->Token, "ygg-3");
  // The Microsoft entry kept its id through the upgrade from the Xbox-only record.
  EXPECT_EQ(ids["MsPlayer"], ids["XboxTag"]);
  // No entry has this name any more, so idOf would return "" for it and the loop after the restart
  // would fail.
  ids.erase("XboxTag");

  restart();
  // The order and the current mark have to come back from disk too, since the new App shares no
  // memory with the old one.
  EXPECT_EQ(shown(), steps[std::size(steps) - 1].after) << "after a restart";
  for (const auto& [name, id] : ids) EXPECT_EQ(idOf(name), id) << name;
  EXPECT_EQ(store().entry(idOf("BeaTwo"))->RefreshToken, "client-ygg-3");
}

// The steps run in order on one list of three, with Herobrine current at the start. The lambdas
// call idOf when they run, not when the table is built, so each id is looked up in the list as it
// then stands.
TEST_F(AccountList, SwitchRemoveAndSignOutAsTable) {
  for (const char* n : {"Steve", "Alex", "Herobrine"}) signIn(record(AccountMode::Offline, n, "", ""));
  struct Step {
    const char* what;
    std::function<Status()> act;
    ErrorKind fails;  // Failed: succeeds
    V after;
  };
  // Failed doubles as the mark for success. A step marked ok that really fails with that kind is
  // still caught, because the loop then demands st.ok().
  const ErrorKind ok = ErrorKind::Failed;
  const Step steps[] = {
      {"switch to the first", [&] { return statusOf(switchAccount(*app, idOf("Steve"))); }, ok, {}},
      {"switch to an unknown id", [&] { return statusOf(switchAccount(*app, "0000")); }, ErrorKind::NotFound, {}},
      {"switch without an id", [&] { return statusOf(switchAccount(*app, " ")); }, ErrorKind::BadRequest, {}},
      {"remove one not in use", [&] { return removeAccount(*app, idOf("Alex")); }, ok, {}},
      {"remove it again", [&] { return removeAccount(*app, "gone"); }, ErrorKind::NotFound, {}},
      {"remove the current one", [&] { return removeAccount(*app, idOf("Steve")); }, ok, {}},
  };
  // Paired with steps by index, so a new step needs a row here as well. In the last row no entry
  // has a star: removing the current account does not promote another one.
  const V expected[] = {
      {"*Steve:offline", "Alex:offline", "Herobrine:offline"},
      {"*Steve:offline", "Alex:offline", "Herobrine:offline"},
      {"*Steve:offline", "Alex:offline", "Herobrine:offline"},
      {"*Steve:offline", "Herobrine:offline"},
      {"*Steve:offline", "Herobrine:offline"},
      {"Herobrine:offline"},
  };
  for (size_t i = 0; i < std::size(steps); i++) {
    Status st = steps[i].act();
    if (steps[i].fails == ok)
      EXPECT_TRUE(st.ok()) << steps[i].what << ": " << (st.ok() ? "" : st.msg());
    else
      EXPECT_EQ(st.ok() ? ok : st.kind(), steps[i].fails) << steps[i].what;
    EXPECT_EQ(shown(), expected[i]) << steps[i].what;
  }
  // Removing the current account signed out; account.json says so too.
  EXPECT_EQ(currentAccount(*app).Name, "");
  EXPECT_EQ(readAccountFile(dir, app->accountFile())->Name, "");
  ASSERT_TRUE(switchAccount(*app, idOf("Herobrine")).ok());
  // Switching from the signed-out state has to write the chosen account to account.json, not just
  // move the mark in the list.
  EXPECT_EQ(readAccountFile(dir, app->accountFile())->Name, "Herobrine");
  // The sign-out route keeps the others.
  signIn(record(AccountMode::Offline, "Alex", "", ""));
  // Alex is the current account here, so signing out takes that entry off the list, and Herobrine
  // stays without becoming current.
  logout(*app);
  EXPECT_EQ(shown(), (V{"Herobrine:offline"}));
}

TEST_F(AccountList, AnInstancePlaysWithTheAccountItNamesUntilThatOneGoes) {
  // Alex signs in last and so is the current account, the one an instance without a valid choice
  // falls back to.
  for (const char* n : {"Steve", "Alex"}) signIn(record(AccountMode::Offline, n, "", ""));
  const std::string steve = idOf("Steve");
  auto playing = [&](bool* byInstance) { return playingAccountId(*app, app->settings.get(), byInstance); };
  struct Case {
    const char* what;
    std::string names;  // what the current instance names
    std::string plays;
    bool byInstance;
  };
  const Case cases[] = {
      {"nothing named", "", idOf("Alex"), false},
      {"the first account", steve, steve, true},
      {"an id no longer listed", "4f1c0a9e2b3d5e67", idOf("Alex"), false},
  };
  for (const Case& c : cases) {
    nameForInstance("modded", c.names);
    // Starts as the opposite of the expected value, so a call that leaves the flag unwritten fails
    // the check.
    bool byInstance = !c.byInstance;
    EXPECT_EQ(playing(&byInstance), c.plays) << c.what;
    EXPECT_EQ(byInstance, c.byInstance) << c.what;
    auto launchWith = accountForLaunch(*app);
    ASSERT_TRUE(launchWith.ok()) << c.what;
    // The launch must pick the same account that playingAccountId reported.
    EXPECT_EQ(store().entry(c.plays)->Name, launchWith->Name) << c.what;
  }
  Json state = accountsState(*app, app->settings.get());
  // The instance still names the unlisted id from the last case, so Alex here is the fallback
  // again.
  EXPECT_EQ(state["play"]["name"], "Alex");
  EXPECT_EQ(state["list"].size(), 2u);

  // Removing the named account clears the instance's choice.
  nameForInstance("modded", steve);
  EXPECT_EQ(accountsState(*app, app->settings.get())["play"]["byInstance"], true);
  ASSERT_TRUE(removeAccount(*app, steve).ok());
  EXPECT_EQ(app->settings.get().Instances[0].account, "");
  // Alex was still the store's current account, so with the choice cleared the launch goes back to
  // him.
  EXPECT_EQ(accountForLaunch(*app)->Name, "Alex");
  // Nobody signed in: the empty record plays.
  logout(*app);
  EXPECT_EQ(accountForLaunch(*app)->Name, "");
  // Steve is removed and Alex signed out, so the list is empty. The state then holds null, while
  // accountForLaunch still succeeds with an empty name.
  EXPECT_TRUE(accountsState(*app, app->settings.get())["play"].is_null());
}

TEST_F(AccountList, TheListFileIsProtectedAndNeverShownWithTokens) {
  signIn(record(AccountMode::Microsoft, "MsPlayer", "uhs-1", "mc-secret-token"));
  signIn(record(AccountMode::Yggdrasil, "BeaTwo", "2b3c", "ygg-secret-token"));
  // Reads the raw text of the list file, because going through the store would give the tokens
  // back decrypted.
  std::string file = readFile(app->accountsFile()).value();
  for (const char* secret :
       {"mc-secret-token", "refresh-mc-secret-token", "ygg-secret-token", "client-ygg-secret-token"}) {
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
    EXPECT_EQ(store().listReply().dump().find(secret), std::string::npos) << secret;
    EXPECT_EQ(accountsState(*app, app->settings.get()).dump().find(secret), std::string::npos) << secret;
  }
  // The name is found in plain text, so the missing tokens above are not explained by an empty
  // file or one encrypted as a whole.
  EXPECT_NE(file.find("\"name\": \"BeaTwo\""), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(app->accountsFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Json entry = store().listReply()["accounts"][1];
  // Compares the whole object, so a field added to the reply, a token among them, fails the test.
  // Index 1 is BeaTwo, the second to sign in.
  EXPECT_EQ(entry, (Json{{"id", idOf("BeaTwo")},
                         {"mode", "yggdrasil"},
                         {"name", "BeaTwo"},
                         {"uuid", "2b3c"},
                         {"server", "http://skins.example/api/yggdrasil"},
                         {"online", true}}));
}

TEST_F(AccountList, ADamagedOrMissingListStillLoadsTheCurrentAccount) {
  struct Case {
    const char* what;
    // Returns void because ASSERT_TRUE needs that in the lambdas. A failed assertion there leaves
    // only the lambda, and the test goes on.
    std::function<void(const std::string&)> spoil;
    // logged says whether the log reports an unreadable list, keptAside whether a ".damaged" file
    // appears. A missing list is normal and sets neither; a folder is reported but not moved
    // aside.
    bool logged, keptAside;
  };
  const Case cases[] = {
      {"no list yet (an older launcher's data)", [](const std::string& p) { fs::remove(p); }, false, false},
      {"not JSON", [](const std::string& p) { ASSERT_TRUE(writeFile(p, "{\"accounts\": [").ok()); }, true, true},
      {"the wrong shape", [](const std::string& p) { ASSERT_TRUE(writeFile(p, "[1, 2]").ok()); }, true, true},
      {"a folder in its place",
       [](const std::string& p) {
         // The file must go first, as a folder cannot be created where a regular file stands. The
         // inner folder keeps it non-empty, so a plain fs::remove on it fails.
         fs::remove(p);
         fs::create_directories(p + "/inside");
       },
       true, false},
  };
  for (const Case& c : cases) {
    // remove_all instead of remove, because the path may be a folder with something inside.
    fs::remove_all(app->accountsFile());
    fs::remove(app->accountsFile() + ".damaged");
    // Alex signs in last in each round, so account.json holds him. With the list spoiled, the
    // restart rebuilds it from that file alone: Alex comes back and Steve is lost.
    for (const char* n : {"Steve", "Alex"}) signIn(record(AccountMode::Offline, n, "", ""));
    c.spoil(app->accountsFile());
    // Without the reset, a message from an earlier round could satisfy this round's log check. The
    // target has to be published again afterwards.
    resetLogForTests();
    publishLogTarget(dir);
    restart();
    EXPECT_EQ(currentAccount(*app).Name, "Alex") << c.what;
    EXPECT_EQ(shown(), (V{"*Alex:offline"})) << c.what;
    std::string log = join(logs(), "\n");
    EXPECT_EQ(log.find("账户列表 accounts.json 无法读取") != std::string::npos, c.logged) << c.what << log;
    EXPECT_EQ(fs::exists(app->accountsFile() + ".damaged"), c.keptAside) << c.what;
    // The list works on (in memory when its file cannot be written).
    signIn(record(AccountMode::Offline, "Steve", "", ""));
    // Steve was lost in the restart, so he is added as a new entry after Alex and becomes current.
    EXPECT_EQ(shown(), (V{"Alex:offline", "*Steve:offline"})) << c.what;
    fs::remove_all(app->accountsFile());
  }
}

}  // namespace
