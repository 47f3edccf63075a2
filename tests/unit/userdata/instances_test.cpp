// Instance rules as one sequence of operations over fresh settings.
#include <gtest/gtest.h>

#include <filesystem>

#include "account/account.h"
#include "fixture.h"
#include "userdata/instances.h"

namespace {

namespace fs = std::filesystem;

class Instances : public udtest::AppFixture {
 protected:
  // [name, current] pairs of the listing.
  std::vector<std::pair<std::string, bool>> listing() {
    std::vector<std::pair<std::string, bool>> out;
    Json reply = instancesReply(*app);
    for (const auto& e : reply["list"]) out.emplace_back(e["name"], e["current"]);
    return out;
  }
  // The default instance is reported as an empty string here, although the listing shows it under
  // its display name.
  std::string current() { return instancesReply(*app)["current"]; }
};

TEST_F(Instances, RulesInOrder) {
  using L = std::vector<std::pair<std::string, bool>>;
  // Fresh settings hold no instances, yet the listing has the default one, marked as current.
  EXPECT_EQ(listing(), (L{{"默认", true}}));
  EXPECT_EQ(current(), "");

  // The steps share one App and build on each other, so their order matters. Creating an instance
  // also selects it, a refused step leaves the selection alone, and deleting the current instance
  // falls back to the default. Deleting the default or an unknown instance succeeds without
  // effect.
  struct Step {
    const char* what;
    Status (*op)(App&, const std::string&);
    const char* name;
    const char* error;  // empty: succeeds
    const char* current;
  } steps[] = {
      {"create trims", createInstance, "  Modded  ", "", "Modded"},
      {"create again", createInstance, "Modded", "实例已存在：Modded", "Modded"},
      {"backslash", createInstance, "a\\b", "实例名无效", "Modded"},
      {"slash", createInstance, "a/b", "实例名无效", "Modded"},
      {"dot dot", createInstance, "..", "实例名无效", "Modded"},
      {"default name", createInstance, "默认", "实例名无效", "Modded"},
      {"empty", createInstance, "   ", "实例名无效", "Modded"},
      {"device name", createInstance, "CON", "实例名无效", "Modded"},
      {"device with extension", createInstance, "nul.txt", "实例名无效", "Modded"},
      {"drive", createInstance, "C:x", "实例名无效", "Modded"},
      {"stream", createInstance, "x:stream", "实例名无效", "Modded"},
      {"trailing dot", createInstance, "pack.", "实例名无效", "Modded"},
      {"wide dots and slash", createInstance, "\uff0e\uff0e\uff0f", "实例名无效", "Modded"},
      {"division slash", createInstance, "..\u2215", "实例名无效", "Modded"},
      {"switch to default", switchInstance, "默认", "", ""},
      {"switch is not trimmed", switchInstance, " Modded", "实例不存在： Modded", ""},
      {"switch back", switchInstance, "Modded", "", "Modded"},
      {"delete default", deleteInstance, "默认", "", "Modded"},
      {"delete unknown", deleteInstance, "nope", "", "Modded"},
      {"delete current", deleteInstance, "Modded", "", ""},
  };
  for (const auto& s : steps) {
    Status st = s.op(*app, s.name);
    EXPECT_EQ(st.ok() ? std::string() : st.msg(), s.error) << s.what;
    EXPECT_EQ(current(), s.current) << s.what;
    // The reply and the stored settings must agree after every step, including the refused ones.
    EXPECT_EQ(app->settings.get().CurrentInstance, s.current) << s.what;
  }
  EXPECT_EQ(listing(), (L{{"默认", true}}));
  // Deleting forgets the instance; its folder stays.
  EXPECT_TRUE(fs::is_directory(dir / "game" / "instances" / "Modded"));
  // The refused name "a/b" must not leave a folder behind.
  EXPECT_FALSE(fs::exists(dir / "game" / "instances" / "a"));
  // With the default instance selected, the instance folder is the game folder itself.
  EXPECT_EQ(app->instanceDir(), (dir / "game").string());
}

TEST_F(Instances, CurrentInstanceMovesTheGameTreeAndIsSaved) {
  ASSERT_TRUE(createInstance(*app, "Modded").ok());
  ASSERT_TRUE(createInstance(*app, "Other").ok());
  // Creating "Other" made it current, so version folders now lie below it and not below "Modded".
  EXPECT_EQ(app->versionDir("1.20.1"), (dir / "game" / "instances" / "Other" / "versions" / "1.20.1").string());
  ASSERT_TRUE(switchInstance(*app, "Modded").ok());
  using L = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(listing(), (L{{"默认", false}, {"Modded", true}, {"Other", false}}));
  Settings saved = loadSettingsFile(app->settingsFile());
  EXPECT_EQ(saved.CurrentInstance, "Modded");
  // The default instance is not stored, so two entries remain in order of creation and "Other" is
  // at index 1.
  ASSERT_EQ(saved.Instances.size(), 2u);
  EXPECT_EQ(saved.Instances[1].dir, "Other");
}

TEST_F(Instances, AnInstanceNamesItsAccountAsTable) {
  ASSERT_TRUE(createInstance(*app, "Modded").ok());
  ASSERT_TRUE(offlineLogin(*app, "Steve").ok());
  // The id is assigned at login, so the cases below take it from the account store.
  const std::string steve = app->part<AccountStore>().currentId();
  struct Case {
    const char* what;
    std::string instance, account;
    ErrorKind fails;  // Failed: succeeds
    std::string stored;
  };
  // Stands for success in the table: the loop compares with this value when the status is ok and
  // reads kind() only on failure.
  const ErrorKind ok = ErrorKind::Failed;
  // The cases run in sequence on one instance. The three refusals must leave the first case's
  // account in place, and the last case clears it with an empty id. That case also shows that the
  // instance name is trimmed here, unlike in switchInstance().
  const Case cases[] = {
      {"a listed account", "Modded", steve, ok, steve},
      {"an unknown account", "Modded", "4f1c0a9e2b3d5e67", ErrorKind::NotFound, steve},
      {"the default instance", "默认", steve, ErrorKind::BadRequest, steve},
      {"an unknown instance", "Vanilla", steve, ErrorKind::NotFound, steve},
      {"back to the current account", " Modded ", "", ok, ""},
  };
  for (const Case& c : cases) {
    Status st = setInstanceAccount(*app, c.instance, c.account);
    EXPECT_EQ(st.ok() ? ok : st.kind(), c.fails) << c.what;
    EXPECT_EQ(loadSettingsFile(app->settingsFile()).Instances[0].account, c.stored) << c.what;
    // Index 0 of the reply is the default instance, so "Modded" is at 1 there but at 0 in the
    // settings file.
    EXPECT_EQ(instancesReply(*app)["list"][1]["account"], c.stored) << c.what;
  }
}

}  // namespace
