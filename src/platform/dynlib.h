#pragma once
// Loading a shared library to test that it loads.
#include <string>

// Loads path and unloads it again; the loader's error text on failure,
// empty on success.
std::string testLoadLibrary(const std::string& path);
