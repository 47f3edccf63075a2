/* A Windows console program standing in for java.exe in the Windows tests.
 * "-version" prints a version banner on standard error, as a JVM does.
 * Otherwise it writes what it was started with (the raw command line, each
 * argument, the working folder, JAVA_TOOL_OPTIONS and the files of the
 * folder named by -Djava.library.path) to the file named by FAKEJAVA_RECORD,
 * prints a few lines, and then does what the first line of the file named by
 * FAKEJAVA_CONTROL says: "exit N" (exit with code N, the default 0) or
 * "wait" (keep running, for at most five minutes, until it is ended) or
 * "tree" (start a waiting copy of itself, print its process id, and wait). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

static void putUtf8(FILE* f, const wchar_t* label, const wchar_t* text) {
  char buf[65536];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buf, sizeof buf, NULL, NULL);
  fprintf(f, "%ls", label);
  if (n > 0) fputs(buf, f);
  fputc('\n', f);
}

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && wcscmp(argv[1], L"--fakejava-wait") == 0) {
    Sleep(300000);
    return 0;
  }
  for (int i = 1; i < argc; i++) {
    if (wcscmp(argv[i], L"-version") == 0) {
      fprintf(stderr, "openjdk version \"17.0.9\" 2023-10-17\nOpenJDK Runtime Environment (build 17.0.9+9)\n");
      return 0;
    }
  }
  const wchar_t* record = _wgetenv(L"FAKEJAVA_RECORD");
  if (record && *record) {
    FILE* f = _wfopen(record, L"wb");
    if (f) {
      wchar_t cwd[MAX_PATH * 4];
      GetCurrentDirectoryW(MAX_PATH * 4, cwd);
      putUtf8(f, L"cmdline=", GetCommandLineW());
      putUtf8(f, L"cwd=", cwd);
      const wchar_t* tool = _wgetenv(L"JAVA_TOOL_OPTIONS");
      putUtf8(f, L"tool=", tool ? tool : L"(unset)");
      for (int i = 1; i < argc; i++) {
        putUtf8(f, L"arg=", argv[i]);
        const wchar_t* key = L"-Djava.library.path=";
        if (wcsncmp(argv[i], key, wcslen(key)) == 0) {
          wchar_t pattern[MAX_PATH * 4];
          _snwprintf(pattern, MAX_PATH * 4, L"%ls\\*", argv[i] + wcslen(key));
          WIN32_FIND_DATAW fd;
          HANDLE h = FindFirstFileW(pattern, &fd);
          if (h != INVALID_HANDLE_VALUE) {
            do {
              if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) putUtf8(f, L"native=", fd.cFileName);
            } while (FindNextFileW(h, &fd));
            FindClose(h);
          }
        }
      }
      fclose(f);
    }
  }
  printf("FAKEJAVA started pid=%lu\n", (unsigned long)GetCurrentProcessId());
  fprintf(stderr, "FAKEJAVA on stderr\n");
  fflush(stdout);
  fflush(stderr);

  char mode[64] = "exit 0";
  const wchar_t* control = _wgetenv(L"FAKEJAVA_CONTROL");
  if (control && *control) {
    FILE* c = _wfopen(control, L"rb");
    if (c) {
      if (!fgets(mode, sizeof mode, c)) strcpy(mode, "exit 0");
      fclose(c);
    }
  }
  if (strncmp(mode, "tree", 4) == 0) {
    wchar_t self[MAX_PATH * 4], cmd[MAX_PATH * 4 + 32];
    GetModuleFileNameW(NULL, self, MAX_PATH * 4);
    _snwprintf(cmd, MAX_PATH * 4 + 32, L"\"%ls\" --fakejava-wait", self);
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(self, cmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return 90;
    printf("FAKEJAVA child=%lu\n", (unsigned long)pi.dwProcessId);
    fflush(stdout);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    Sleep(300000);
    return 0;
  }
  if (strncmp(mode, "wait", 4) == 0) {
    printf("FAKEJAVA waiting\n");
    fflush(stdout);
    Sleep(300000);
    return 0;
  }
  /* Exit codes are unsigned 32-bit numbers here (0xC0000005 for a crash). */
  unsigned long code = 0;
  if (strncmp(mode, "exit ", 5) == 0) code = strtoul(mode + 5, NULL, 10);
  printf("FAKEJAVA exiting %lu\n", code);
  fflush(stdout);
  ExitProcess((UINT)code);
}
