// Windows implementation of the OS services, against the Win32 API.
#include <windows.h>
// windows.h first: the other system headers need its types.
#include <shlobj.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/os.h"

// UTF-8 to UTF-16 in two calls: the first, without a buffer, returns the length and the second
// fills the string. Empty input returns early because the API treats a length of 0 as an error.
static std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

static std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  // The last two arguments must be null for CP_UTF8, or the call fails.
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::string exePath() {
  wchar_t buf[MAX_PATH * 4];
  // The size is counted in wide characters, not bytes.
  DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(sizeof buf / sizeof buf[0]));
  if (n == 0) return {};
  return narrow(std::wstring(buf, n));
}

std::string exeDir() {
  std::string p = exePath();
  // Either separator counts: "C:\app\run.exe" gives "C:\app".
  auto slash = p.find_last_of("\\/");
  if (p.empty() || slash == std::string::npos) return ".";
  return p.substr(0, slash);
}

std::string getEnv(const char* name) {
  std::wstring wname = widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), v.data(), n);
  // The first call counts the terminating zero and the second does not: for "abc" they return 4
  // and 3, and this drops the spare character.
  v.resize(n);
  return narrow(v);
}

std::string homeDir() {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path))) out = narrow(path);
  // Needed after a failure too; a null pointer is accepted.
  CoTaskMemFree(path);
  return out;
}

std::string userDataBase() { return homeDir(); }

// No memmem in the Microsoft C runtime: a skipping search.
const char* findBytes(const char* hay, size_t n, const char* needle, size_t m) {
  // An empty needle matches at the start, as memmem has it on the POSIX side.
  if (m == 0) return hay;
  const char* end = hay + n;
  const char* hit = std::search(hay, end, std::boyer_moore_horspool_searcher(needle, needle + m));
  // std::search reports a miss as end, while callers get null on both platforms.
  return hit == end ? nullptr : hit;
}

static bool fileExists(const std::string& p) {
  DWORD a = GetFileAttributesW(widen(p).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string findAppBrowser() {
  // Both browsers are tried under one base before the next, so Chrome in the first folder wins
  // over Edge in the last.
  for (const char* env : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    std::string base = getEnv(env);
    if (base.empty()) continue;
    for (const char* rel :
         {"\\Microsoft\\Edge\\Application\\msedge.exe", "\\Google\\Chrome\\Application\\chrome.exe"}) {
      if (fileExists(base + rel)) return base + rel;
    }
  }
  return {};
}

static std::wstring quoteArg(const std::wstring& a) {
  // An empty argument must go on to be quoted, or it would vanish from the command line.
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      backslashes++;
    } else if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

// Starts a program and forgets it. A command that cannot be started is silently dropped, as the
// callers have no result to pass on.
static void spawn(const std::vector<std::string>& argv, DWORD flags, WORD show) {
  if (argv.empty()) return;
  std::wstring cmd;
  for (size_t i = 0; i < argv.size(); i++) {
    if (i) cmd += L' ';
    cmd += quoteArg(widen(argv[i]));
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // Without this flag Windows ignores wShowWindow.
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = show;
  PROCESS_INFORMATION pi{};
  // With no application name given, the program is taken from the first word of cmd and searched
  // for. CreateProcessW may write to the command line, hence the mutable buffer. FALSE keeps our
  // handles from being inherited.
  if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi)) {
    // Closing the handles does not end the process; keeping them would leak two per start.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

void startDetached(const std::vector<std::string>& argv) { spawn(argv, 0, SW_SHOWNORMAL); }

void openWindow(const std::string& url, const std::string& profileDir) {
  std::string browser = findAppBrowser();
  if (browser.empty()) {
    startDetached({"rundll32", "url.dll,FileProtocolHandler", url});
    return;
  }
  // Creates the last level only. The result is ignored because the directory usually exists after
  // the first run.
  CreateDirectoryW(widen(profileDir).c_str(), nullptr);
  startDetached({browser, "--app=" + url, "--window-size=1380,880", "--window-position=80,60",
                 "--user-data-dir=" + profileDir, "--no-first-run", "--no-default-browser-check",
                 "--disable-features=msEdgeSidebarV2,msEdgeImmersiveSidebar", "--hide-crash-restore-bubble"});
}

void openPath(const std::string& path) { spawn({"explorer", path}, CREATE_NO_WINDOW, SW_HIDE); }

// "N": the handle is not inherited by the programs started.
std::FILE* openAppendFile(const std::string& path) { return _wfopen(widen(path).c_str(), L"abN"); }

void parkForever() {
  for (;;) Sleep(INFINITE);
}

namespace {

int64_t unixSeconds(FILETIME ft) {
  // Widened before the shift, since a 32-bit value cannot be shifted by 32.
  int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // 116444736010000000 ticks leave 10000000 after the subtraction, which is second 1 of Unix time.
  return (ticks - 116444736000000000LL) / 10000000;  // 100 ns ticks since 1601
}

}  // namespace

std::vector<DirEntry> listDir(const std::string& dir) {
  std::vector<DirEntry> out;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW((widen(dir) + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    std::wstring name = fd.cFileName;
    // In a do-while loop, continue goes to the condition, so FindNextFileW still moves on.
    if (name == L"." || name == L"..") continue;
    DirEntry ent;
    ent.name = narrow(name);
    // Ordinary entries need no further call: the search result already holds attributes, size and
    // time.
    ent.statOk = true;
    DWORD attrs = fd.dwFileAttributes;
    // The size comes in two halves: high 1 and low 0 make 4294967296 bytes.
    uint64_t size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    FILETIME mtime = fd.ftLastWriteTime;
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A link: what it points at, as the POSIX side follows links too.
      HANDLE f = CreateFileW((widen(dir) + L"\\" + name).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      // Zeroed so that the fields copied below are defined even when the link cannot be opened.
      // FILE_FLAG_BACKUP_SEMANTICS above is what allows a directory to be opened.
      BY_HANDLE_FILE_INFORMATION info{};
      ent.statOk = f != INVALID_HANDLE_VALUE && GetFileInformationByHandle(f, &info);
      if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
      attrs = info.dwFileAttributes;
      size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
      mtime = info.ftLastWriteTime;
    }
    // A link whose target cannot be read is still listed by name, with statOk false.
    if (ent.statOk) {
      ent.isDir = attrs & FILE_ATTRIBUTE_DIRECTORY;
      ent.size = static_cast<int64_t>(size);
      ent.mtime = unixSeconds(mtime);
    }
    out.push_back(std::move(ent));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

int64_t systemTotalMemoryMB() {
  MEMORYSTATUSEX ms{};
  // The call fails unless the structure's size is filled in first.
  ms.dwLength = sizeof ms;
  if (!GlobalMemoryStatusEx(&ms)) return 0;
  return static_cast<int64_t>(ms.ullTotalPhys / (1024 * 1024));
}

// The TLS layer is the same as on Linux and reads PEM: the "ROOT" store's
// certificates (the machine's and the user's, as Windows merges them) are
// handed over in that form.
std::vector<std::string> systemRootCertsPEM() {
  std::string pem;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return {};
  // Each call frees the context passed in, so c needs no release of its own, also after a
  // continue; the loop ends with null and nothing left to free.
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c)) != nullptr;) {
    DWORD len = 0;
    if (!CryptBinaryToStringA(c->pbCertEncoded, c->cbCertEncoded, CRYPT_STRING_BASE64HEADER, nullptr, &len)) continue;
    std::string one(len, '\0');
    if (!CryptBinaryToStringA(c->pbCertEncoded, c->cbCertEncoded, CRYPT_STRING_BASE64HEADER, one.data(), &len))
      continue;
    // The first length includes the terminating zero, the second does not; trimming keeps zeros
    // out of the joined text.
    one.resize(len);
    pem += one;
  }
  CertCloseStore(store, 0);
  if (pem.empty()) return {};
  // One string holds all the certificates, matching the single bundle the POSIX side returns.
  return {pem};
}

// The Windows heap keeps and reuses freed blocks by itself.
void tuneAllocator() {}
