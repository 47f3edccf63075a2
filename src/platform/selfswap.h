#pragma once
// Completing a staged replacement of the running executable (exe + ".new").
#include <string>

// POSIX renames the staged file over the executable at once (the running
// image keeps its old inode); Windows cannot, so it leaves a script that
// swaps the files once this process has ended. Returns a text for the log
// when something was done, empty otherwise.
std::string completeStagedSwap(const std::string& exe);
