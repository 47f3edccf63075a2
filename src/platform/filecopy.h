#pragma once
// Copying one file's bytes the cheapest way the system offers: a clone of
// the blocks where the file system can share them, else a copy inside the
// kernel, else plain reads and writes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"

// Sees the bytes of the copy, in order, in pieces.
using CopySink = std::function<void(const char* data, size_t n)>;

// Copies the regular file src to dst: dst is created or truncated (mode
// 0644; a symbolic link there is replaced, never written through), its
// folder must exist. With a sink the bytes are handed to it once written,
// read back from dst, so it sees exactly what the copy holds: dst must be a
// name no one else writes meanwhile. The byte count, or the first error.
Result<int64_t> copyFileData(const std::string& src, const std::string& dst, const CopySink& sink = nullptr);
