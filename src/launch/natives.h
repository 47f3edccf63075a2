#pragma once
// Unpacking the native libraries of natives jars.
#include <string>
#include <vector>

#include "base/result.h"

// Unpacks every ".dll", ".so" and ".dylib" entry (outside META-INF) of the
// jars into dest, flattened to its base name; a later entry of the same
// name wins. Unreadable jars and entries are skipped.
Status extractNatives(const std::vector<std::string>& jars, const std::string& dest);
