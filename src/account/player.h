#pragma once
// Player identity rules shared by the offline sign-in and the launch.
#include <string>

// Keeps ASCII letters, digits and "_", at most 16 of them; empty gives
// "Player"; shorter than 3 is padded with its last character.
std::string sanitizePlayerName(const std::string& name);

// The MD5 digest of "OfflinePlayer:<name>" written as a dashed UUID with the
// digest bytes unchanged (no version or variant bits): stored accounts and
// worlds keep player data under exactly this form.
std::string offlineUUID(const std::string& name);
