#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os.h"
#include "platform/selfswap.h"

// A running executable cannot be replaced: a script waits for this process
// to end, then swaps the files and deletes itself.
std::string completeStagedSwap(const std::string& exe) {
  namespace fs = std::filesystem;
  std::string staged = exe + ".new";
  std::error_code ec;
  if (exe.empty() || !fs::exists(fs::u8path(staged), ec)) return {};
  fs::path script = fs::u8path(exe).parent_path() / fs::u8path("升级替换.bat");
  {
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    if (!out) return {};
    out << "@echo off\r\n"
        << ":waitloop\r\n"
        << "tasklist /FI \"PID eq %1\" 2>NUL | find \"%1\" >NUL && (ping -n 2 127.0.0.1 >NUL & goto waitloop)\r\n"
        << "del /f /q \"" << exe << "\"\r\n"
        << "move /y \"" << staged << "\" \"" << exe << "\"\r\n"
        << "del \"%~f0\"\r\n";
    if (!out) return {};
  }
  std::u8string scriptName = script.u8string();
  startDetached({"cmd", "/c", "start", "", std::string(scriptName.begin(), scriptName.end()),
                 std::to_string(GetCurrentProcessId())});
  return "已安排升级替换：" + staged;
}
