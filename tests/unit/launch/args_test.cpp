#include <gtest/gtest.h>

#include "account/player.h"
#include "base/files.h"
#include "launch/args.h"

namespace {

// Builds an argument that applies only while the feature is on, through a single allow rule. Plain
// is false here, so the list in Value is used instead of Text.
Argument ruled(const std::string& feature, std::vector<std::string> value) {
  Argument a;
  a.Plain = false;
  Rule r;
  r.Action = "allow";
  r.Features[feature] = true;
  a.Rules.push_back(r);
  a.Value = std::move(value);
  return a;
}
Argument plain(const std::string& text) {
  Argument a;
  a.Text = text;
  return a;
}

}  // namespace

TEST(ReplacePlaceholders, Cases) {
  std::map<std::string, std::string> table{
      {"${auth_player_name}", "Steve"}, {"${classpath}", "/a b/x.jar:/c/y.jar"}, {"${loop}", "${auth_player_name}!"}};
  auto lookup = tableLookup(table);
  struct Case {
    std::string in, want;
  } cases[] = {
      {"${auth_player_name}", "Steve"},
      {"--name=${auth_player_name}", "--name=Steve"},
      {"${auth_session}", ""},
      {"${AUTH_PLAYER_NAME}", ""},  // lookups are case-sensitive
      {"abc ${unclosed", "abc ${unclosed"},
      {"${classpath}", "/a b/x.jar:/c/y.jar"},
      {"${loop}", "Steve!"},  // a value holding a placeholder expands in a later pass
      {"no placeholders }", "no placeholders }"},
      {"${x}${x}${x}${x}${x}${x}${x}${x}${x}${x}${x}${x}${x}${x}", "${x}${x}"},  // 12 passes at most
  };
  // Each pass replaces one placeholder, so twelve passes over fourteen unknown ones leave two. The
  // bound also stops a value that refers to itself from expanding forever. A "${" without a
  // closing brace is left as it is.
  for (const auto& c : cases) EXPECT_EQ(replacePlaceholders(c.in, lookup), c.want) << c.in;
}

TEST(ResolveArgs, RulesDecideAndListValuesSpreadOut) {
  std::vector<Argument> templ{plain("--username"), ruled("is_demo_user", {"--demo"}),
                              ruled("has_custom_resolution", {"--width", "${resolution_width}"}), plain("--end")};
  // Without a resolution and without demo mode both ruled arguments disappear, together with all
  // their values.
  EXPECT_EQ(resolveArgs(templ, launchFeatures(0, 0)), (std::vector<std::string>{"--username", "--end"}));
  EXPECT_EQ(resolveArgs(templ, launchFeatures(854, 480)),
            (std::vector<std::string>{"--username", "--width", "${resolution_width}", "--end"}));
  // The resolution feature needs both sizes; a width alone does not switch it on.
  EXPECT_EQ(resolveArgs(templ, launchFeatures(854, 0)), (std::vector<std::string>{"--username", "--end"}));
}

TEST(AuthParams, MicrosoftIdentityOnlyWithGameAndToken) {
  AccountInfo ms;
  ms.Mode = AccountMode::Microsoft;
  ms.Name = "Notch_Real";
  ms.UUID = "069a79f4-44e9-4726-a5be-fca90e38aaf5";
  ms.Token = "tok";
  ms.XUID = "253";
  ms.JavaOwned = true;
  LaunchIdentity id = authParams("Steve", ms);
  EXPECT_EQ(id.player, "Notch_Real");
  EXPECT_EQ(id.uuid, ms.UUID);
  EXPECT_EQ(id.token, "tok");
  EXPECT_EQ(id.xuid, "253");
  EXPECT_EQ(id.userType, "mmsa");

  AccountInfo noGame = ms, noToken = ms, offlineToken = ms, online = ms;
  noGame.JavaOwned = false;
  noToken.Token = "";
  offlineToken.Token = "offline";
  online.Mode = AccountMode::Online;
  for (const AccountInfo& a : {noGame, noToken, offlineToken, online, AccountInfo{}}) {
    LaunchIdentity off = authParams("Steve", a);
    EXPECT_EQ(off.player, "Steve");
    EXPECT_EQ(off.uuid, offlineUUID("Steve"));
    EXPECT_EQ(off.token, "0");
    EXPECT_EQ(off.xuid, "0");
    EXPECT_EQ(off.userType, "legacy");
  }
}

TEST(AuthParams, AThirdPartyServersProfilePlaysWithItsToken) {
  AccountInfo ygg;
  ygg.Mode = AccountMode::Yggdrasil;
  ygg.Name = "皮肤站玩家";  // such servers allow names the game's own rule would not
  ygg.UUID = "2b3c4d5e-6f70-8192-a3b4-c5d6e7f80912";
  ygg.Token = "ygg-access";
  ygg.RefreshToken = "client-token";
  auto fields = [](const LaunchIdentity& id) {
    return std::vector<std::string>{id.player, id.uuid, id.token, id.xuid, id.userType};
  };
  EXPECT_EQ(fields(authParams("Steve", ygg)),
            (std::vector<std::string>{"皮肤站玩家", ygg.UUID, "ygg-access", "0", "mojang"}));
  // Signed out of its server (no token): the offline identity.
  ygg.Token.clear();
  EXPECT_EQ(authParams("Steve", ygg).userType, "legacy");
}

TEST(PlaceholderTable, PathsAndSeparatorFollowTheHost) {
  LaunchValues v;
  v.gameDir = "/g";
  v.classpath = {"a.jar", "b.jar"};
  v.width = 854;
  auto onLinux = placeholderTable(v, linuxProfile());
  EXPECT_EQ(onLinux["${classpath}"], "a.jar:b.jar");
  EXPECT_EQ(onLinux["${classpath_separator}"], ":");
  // Folders are joined with the build's own separator.
  EXPECT_EQ(onLinux["${game_assets}"], joinPath("/g", "assets", "virtual", "legacy"));
  EXPECT_EQ(onLinux["${library_directory}"], joinPath("/g", "libraries"));
  EXPECT_EQ(onLinux["${resolution_width}"], "854");
  // The height was not set and still appears as "0", not as an empty text.
  EXPECT_EQ(onLinux["${resolution_height}"], "0");
  EXPECT_EQ(onLinux["${launcher_version}"], "3.6.0");
  auto windows = placeholderTable(v, windowsProfile());
  EXPECT_EQ(windows["${classpath}"], "a.jar;b.jar");
  EXPECT_EQ(windows["${classpath_separator}"], ";");
}
