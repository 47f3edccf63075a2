/*
 * Replaces a file by writing and flushing the data under a temporary name, then renaming it over
 * the target, so the old content stays until the new is complete.
 */
#include <windows.h>

#include "base/files.h"
#include "base/strings.h"
#include "platform/durable.h"
#include "platform/windows/wide.h"

Status writeFileDurable(const std::string& path, std::string_view data, unsigned) {
  std::string tmp = asideName(path);
  HANDLE h = CreateFileW(widen(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return err(strf("open %s: error %lu", tmp.c_str(), GetLastError()));
  DWORD written = 0;
  // WriteFile takes a 32-bit length, so larger data is refused before the cast could cut it.
  bool ok = data.size() < 0xFFFFFFFFu &&
            WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) && written == data.size() &&
            FlushFileBuffers(h);
  // Must precede the rename: the file was opened without sharing, which would block it.
  CloseHandle(h);
  // Write-through: the rename is on disk when the call returns.
  if (!ok ||
      !MoveFileExW(widen(tmp).c_str(), widen(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD e = GetLastError();
    DeleteFileW(widen(tmp).c_str());
    return err(strf("write %s: error %lu", path.c_str(), e));
  }
  return {};
}
