/*
 * Tries to load the library at a UTF-8 path and returns an empty string on success, otherwise the
 * system's text for the first failure.
 */
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/dynlib.h"

namespace {

std::string lastErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  // The system allocates the text and stores its address in buf, hence the cast. Inserts such as
  // %1 stay as they are, because no arguments are passed.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring w = n && buf ? std::wstring(buf, n) : L"";
  if (buf) LocalFree(buf);
  while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n')) w.pop_back();
  std::u8string u8 = std::filesystem::path(w).u8string();
  std::string text(u8.begin(), u8.end());
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace

std::string testLoadLibrary(const std::string& path) {
  if (path.find('\0') != std::string::npos) return "路径含有 NUL 字符";
  std::wstring wide = std::filesystem::u8path(path).wstring();
  HMODULE h = LoadLibraryExW(wide.c_str(), nullptr, 0);
  if (h) {
    FreeLibrary(h);
    return {};
  }
  // Read the code before the second attempt overwrites it.
  std::string first = lastErrorText(GetLastError());
  // Once more with LoadLibraryW's own search rules; that handle is kept.
  if (LoadLibraryW(wide.c_str())) return {};
  return first;
}
