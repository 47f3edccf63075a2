#include <windows.h>

#include <string>

#include "platform/selfswap.h"
#include "platform/windows/wide.h"

// A running executable cannot be overwritten or deleted, but it can be
// renamed: the running image moves aside to ".old", the staged file takes
// its name, and the next start (this function again) deletes the ".old"
// once nothing runs from it any more.
std::string completeStagedSwap(const std::string& exe) {
  if (exe.empty()) return {};
  std::wstring target = widen(exe), staged = widen(exe + ".new"), aside = widen(exe + ".old");
  DWORD a = GetFileAttributesW(aside.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW(aside.c_str());
  a = GetFileAttributesW(staged.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return {};
  if (!MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) return "升级替换失败：" + exe + ".new";
  if (!MoveFileExW(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
    return "升级替换失败：" + exe + ".new";
  }
  return "升级替换完成：" + exe;
}
