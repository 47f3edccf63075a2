#pragma once
// Argument templates of a descriptor, the placeholder table of a launch and
// the identity the game starts with.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "account/account.h"
#include "versions/descriptor.h"

// Feature flags of one launch; only a custom resolution can be on.
Features launchFeatures(int width, int height);

// Template elements in order: plain texts as they are, rule-guarded values
// when their rules allow (each string of a list value). Nothing replaced.
std::vector<std::string> resolveArgs(const std::vector<Argument>& templ, const Features& features,
                                     const HostProfile& host = hostProfile());

using PlaceholderLookup = std::function<std::string(const std::string&)>;
// Replaces up to 12 placeholders, each time the first "${...}" of the text,
// so a value holding a placeholder is expanded in a later pass.
std::string replacePlaceholders(const std::string& text, const PlaceholderLookup& lookup);

struct LaunchIdentity {
  std::string player, uuid, token, xuid, userType;
};
// The signed-in Microsoft identity when it owns the game and has a token, a
// third-party (Yggdrasil) identity with a token, otherwise the offline
// identity of name.
LaunchIdentity authParams(const std::string& name, const AccountInfo& account);

// What the placeholder table reads.
struct LaunchValues {
  std::string versionId, versionType;
  LaunchIdentity identity;
  std::string gameDir;      // assets and libraries live under it
  std::string instanceDir;  // the game's working folder
  std::string assetIndexName;
  std::string nativesDir;
  std::vector<std::string> classpath;
  int width = 0, height = 0;
};
// Full placeholder text -> value; unknown keys map to nothing.
std::map<std::string, std::string> placeholderTable(const LaunchValues& v, const HostProfile& host = hostProfile());
PlaceholderLookup tableLookup(const std::map<std::string, std::string>& table);
