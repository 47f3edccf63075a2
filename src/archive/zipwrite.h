#pragma once
// ZIP writing (Deflate). Entries are compressed on worker threads and written
// in the order given, so a large tree keeps both cores busy while the archive
// stays byte-for-byte the same whatever the timing.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

struct ZipInput {
  std::string name;  // entry name, "/" between parts
  std::string path;  // file on disk
  int64_t size = 0;  // expected size (schedules the work; the bytes read count)
};

// What to do with a file that cannot be opened or read.
enum class Unreadable { Fail, Skip };

struct ZipWriteOptions {
  int level = 6;         // zlib level
  unsigned threads = 0;  // compressing threads; 0: one per core
  Unreadable unreadable = Unreadable::Fail;
};

// Writes the archive to path (created or truncated). An error while writing
// or finishing is returned, so an unfinished archive is never taken for a
// good one; the caller decides what happens to the partial file.
Status zipFiles(const std::vector<ZipInput>& files, const std::string& path, const ZipWriteOptions& opt = {});
// The same archive built in memory.
Result<std::string> zipFilesToMemory(const std::vector<ZipInput>& files, const ZipWriteOptions& opt = {});
