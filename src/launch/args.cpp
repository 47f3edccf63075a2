#include "launch/args.h"

#include "account/player.h"
#include "app/identity.h"
#include "base/files.h"
#include "base/strings.h"

Features launchFeatures(int width, int height) {
  // A resolution counts only when both sides are positive; 1280 by 0 leaves the flag off.
  return Features{{"is_demo_user", false},
                  {"has_quick_plays_support", false},
                  {"is_quick_play_singleplayer", false},
                  {"is_quick_play_multiplayer", false},
                  {"is_quick_play_realms", false},
                  {"has_custom_resolution", width > 0 && height > 0}};
}

std::vector<std::string> resolveArgs(const std::vector<Argument>& templ, const Features& features,
                                     const HostProfile& host) {
  std::vector<std::string> out;
  for (const Argument& a : templ) {
    if (a.Plain) {
      out.push_back(a.Text);
      continue;
    }
    // A guarded element with an empty rule list is taken as allowed.
    if (!a.Rules.empty() && !rulesAllow(a.Rules, host, &features)) continue;
    out.insert(out.end(), a.Value.begin(), a.Value.end());
  }
  return out;
}

std::string replacePlaceholders(const std::string& text, const PlaceholderLookup& lookup) {
  if (text.find("${") == std::string::npos) return text;
  std::string cur = text;
  // The limit ends the loop when a value contains its own placeholder. Each pass replaces a single
  // one, so a 13th stays in the text, as does one without a closing brace.
  for (int pass = 0; pass < 12; pass++) {
    size_t open = cur.find("${");
    if (open == std::string::npos) break;
    size_t close = cur.find('}', open);
    if (close == std::string::npos) break;
    // The key keeps its "${" and "}", which is how placeholderTable spells its keys.
    cur.replace(open, close - open + 1, lookup(cur.substr(open, close - open + 1)));
  }
  return cur;
}

LaunchIdentity authParams(const std::string& name, const AccountInfo& account) {
  if (account.Mode == AccountMode::Microsoft && account.JavaOwned && !account.Token.empty() &&
      account.Token != "offline")
    return {account.Name, account.UUID, account.Token, account.XUID, "mmsa"};
  if (account.Mode == AccountMode::Yggdrasil && !account.Token.empty())
    return {account.Name, account.UUID, account.Token, "0", "mojang"};
  return {name, offlineUUID(name), "0", "0", "legacy"};
}

std::map<std::string, std::string> placeholderTable(const LaunchValues& v, const HostProfile& host) {
  std::string assets = joinPath(v.gameDir, "assets");
  return {
      {"${clientid}", "tovra"},
      {"${launcher_name}", "TOVRA"},
      {"${launcher_version}", kAppVersion},
      {"${classpath_separator}", host.classpathSep},
      {"${user_properties}", "{}"},
      {"${auth_player_name}", v.identity.player},
      {"${version_name}", v.versionId},
      {"${game_directory}", v.instanceDir},
      {"${assets_root}", assets},
      {"${game_assets}", joinPath(assets, "virtual", "legacy")},
      {"${assets_index_name}", v.assetIndexName},
      {"${auth_uuid}", v.identity.uuid},
      {"${auth_access_token}", v.identity.token},
      {"${accessToken}", v.identity.token},
      {"${auth_xuid}", v.identity.xuid},
      {"${user_type}", v.identity.userType},
      {"${version_type}", v.versionType},
      {"${natives_directory}", v.nativesDir},
      {"${classpath}", join(v.classpath, host.classpathSep)},
      {"${library_directory}", joinPath(v.gameDir, "libraries")},
      {"${resolution_width}", std::to_string(v.width)},
      {"${resolution_height}", std::to_string(v.height)},
  };
}

PlaceholderLookup tableLookup(const std::map<std::string, std::string>& table) {
  // The lambda refers to table without copying it, so the table must outlive the lookup; a
  // temporary would leave it dangling. A missing key gives an empty string, which removes the
  // placeholder from the text.
  return [&table](const std::string& key) {
    auto it = table.find(key);
    return it == table.end() ? std::string() : it->second;
  };
}
