#pragma once
// Completing a staged replacement of the running executable (exe + ".new").
#include <string>

// POSIX renames the staged file over the executable at once (the running
// image keeps its old inode); Windows cannot replace a running file, so it
// renames the executable aside (".old", deleted at the next start) and the
// staged file into its place. Returns a text for the log when something was
// done, empty otherwise.
std::string completeStagedSwap(const std::string& exe);
