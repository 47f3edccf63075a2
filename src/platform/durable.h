#pragma once
// Writes that survive a power cut: the player's settings and account.
#include <string>
#include <string_view>

#include "base/result.h"

// Like writeFileAtomic, and the new file's bytes and its name in the folder
// reach the disk before this returns.
Status writeFileDurable(const std::string& path, std::string_view data, unsigned mode = 0644);
