#pragma once
// Operating-system services. Each function has one implementation per
// platform (platform/posix, platform/windows).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Folder of the running executable; "." when it cannot be determined.
std::string exeDir();
// Full path of the running executable; empty when unknown.
std::string exePath();
// The user's home directory; empty when unknown.
std::string homeDir();
// Where per-user data goes when neither APPDATA nor USERPROFILE is set: the
// XDG data folder on Linux, the home directory on Windows; empty when unknown.
std::string userDataBase();
std::string getEnv(const char* name);

// A Chromium-family browser that supports application mode, or empty.
std::string findAppBrowser();
// Starts a program without waiting for it; failures are ignored.
void startDetached(const std::vector<std::string>& argv);
// Shows the interface: the app-mode browser with the given profile folder,
// else the default browser.
void openWindow(const std::string& url, const std::string& profileDir);
// Opens a file or folder with the desktop's file manager / associated program.
void openPath(const std::string& path);
// Opens path for appending, created when missing, and not inherited by the
// programs the launcher starts; null on failure.
std::FILE* openAppendFile(const std::string& path);
// Keeps the memory of request-sized values (a few MiB) in the heap for
// reuse instead of mapping it afresh for every request: each fresh mapping
// costs a page fault per page, which dominates a large request on some
// machines. No effect where the allocator offers no such setting.
void tuneAllocator();
// Parks the calling thread for ever.
[[noreturn]] void parkForever();
// One entry of a folder listing, with what one stat of it tells (links
// followed). statOk is false when that stat failed (e.g. a dangling link).
struct DirEntry {
  std::string name;
  bool isDir = false;
  bool statOk = false;
  int64_t size = 0;
  int64_t mtime = 0;  // seconds since the Unix epoch
};
// The folder's entries (without "." and ".."), in one walk with one stat per
// entry; empty when the folder cannot be read.
std::vector<DirEntry> listDir(const std::string& dir);
// The first occurrence of the m bytes at needle in the n bytes at hay, or
// null: glibc's memmem where the C library has it (it skips through text far
// faster than a search that stops at every occurrence of the first letter).
const char* findBytes(const char* hay, size_t n, const char* needle, size_t m);
// Total physical memory in MB, 0 when unknown.
int64_t systemTotalMemoryMB();
// The operating system's root certificates as PEM texts (the bundle file
// on Linux, the certificates of the user's and the machine's "ROOT" store on
// Windows); empty when there are none.
std::vector<std::string> systemRootCertsPEM();
