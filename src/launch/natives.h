#pragma once
// Unpacking the native libraries of natives jars.
#include <string>
#include <vector>

#include "archive/unpack.h"
#include "base/result.h"

// Unpacks every ".dll", ".so" and ".dylib" entry (outside META-INF) of the
// jars into dest, flattened to its base name; a later entry of the same
// name wins. Unreadable jars and entries are skipped; an entry past the
// limits of every unpacking stops it with that error, leaving no part of
// the entry behind.
Status extractNatives(const std::vector<std::string>& jars, const std::string& dest, const UnpackLimits& limits = {});
