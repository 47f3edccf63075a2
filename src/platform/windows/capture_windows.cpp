// Windows implementation of the helper-program runner, against the Win32 API.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/capture.h"
#include "platform/os.h"
#include "platform/windows/wide.h"

namespace {

// Quotes one argument the way the C runtime splits a command line.
std::wstring quoteArg(const std::wstring& a) {
  // An empty argument has to be quoted too, or it would vanish from the command line.
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring q = L"\"";
  // Backslashes are special only before a quote, so they are counted until the next character
  // shows which rule applies.
  size_t backslashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      backslashes++;
      continue;
    }
    // A literal quote needs the backslashes before it doubled, plus one to escape the quote
    // itself: one backslash and a quote become three and the quote.
    if (c == L'"')
      q.append(backslashes * 2 + 1, L'\\');
    else
      q.append(backslashes, L'\\');
    backslashes = 0;
    q.push_back(c);
  }
  q.append(backslashes * 2, L'\\');
  q.push_back(L'"');
  return q;
}

bool isFile(const std::string& p) {
  DWORD a = GetFileAttributesW(widen(p).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

CaptureResult runCaptured(const std::vector<std::string>& argv, int timeoutMs, size_t maxOutput) {
  CaptureResult out;
  if (argv.empty()) return out;
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return out;
  // sa makes both ends inheritable; the child needs only the write end, so inheritance is taken
  // back from the read end.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  std::wstring cmd;
  for (const auto& a : argv) {
    if (!cmd.empty()) cmd.push_back(L' ');
    cmd += quoteArg(widen(a));
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = nullptr;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi{};
  std::wstring app = widen(argv[0]);
  // CreateProcessW may write to the command line buffer, hence the mutable cmd.data(). Passing app
  // separately keeps it from working out the program name from the command line.
  BOOL created =
      CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  CloseHandle(writeEnd);
  if (!created) {
    CloseHandle(readEnd);
    return out;
  }
  out.started = true;

  // Polled with PeekNamedPipe so neither a chatty program nor a grandchild
  // that keeps the pipe open can block the caller past the deadline.
  std::string collected;
  auto drain = [&] {
    char buf[8192];
    DWORD avail = 0;
    while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
      DWORD n = 0;
      if (!ReadFile(readEnd, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || n == 0) break;
      // Output past maxOutput is still read and then dropped, so the child does not stall on a
      // full pipe.
      size_t room = collected.size() < maxOutput ? maxOutput - collected.size() : 0;
      collected.append(buf, std::min<size_t>(room, n));
    }
  };
  // A negative timeoutMs counts as 0, which still allows one drain and one 10 ms wait.
  ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(timeoutMs, 0));
  bool exited = false;
  for (;;) {
    drain();
    if (WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0) {
      exited = true;
      break;
    }
    if (GetTickCount64() >= deadline) break;
  }
  // Picks up what was written between the last drain and the exit.
  drain();
  if (!exited) {
    out.timedOut = true;
    TerminateProcess(pi.hProcess, 1);
    // TerminateProcess returns before the process is gone, so this waits for the end, but for 2
    // seconds at most.
    WaitForSingleObject(pi.hProcess, 2000);
  } else {
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) out.exitCode = static_cast<int>(code);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(readEnd);
  out.output = std::move(collected);
  return out;
}

std::string lookPath(const std::string& name) {
  if (name.empty()) return {};
  // The process's own environment, not the C runtime's copy of it taken at
  // start (which misses later changes and reads the ANSI code page).
  std::string path = getEnv("PATH");
  std::string exts = getEnv("PATHEXT");
  if (exts.empty()) exts = ".COM;.EXE;.BAT;.CMD";
  std::vector<std::string> extList;
  size_t s = 0;
  while (s <= exts.size()) {
    size_t e = exts.find(';', s);
    std::string x = exts.substr(s, e == std::string::npos ? std::string::npos : e - s);
    if (!x.empty()) extList.push_back(x);
    if (e == std::string::npos) break;
    s = e + 1;
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(';', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) {
      std::string base = dir + "\\" + name;
      // An extension is always appended, so name comes without one: with the default list, "tool"
      // in C:\bin is tried as C:\bin\tool.COM, then C:\bin\tool.EXE. An earlier directory wins
      // over an earlier extension.
      for (const auto& x : extList)
        if (isFile(base + x)) return base + x;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}
