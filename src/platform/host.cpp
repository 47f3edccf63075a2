/*
 * Holds two constant tables of platform-bound values, one for Windows and one for Linux, and picks
 * one at compile time. Both are compiled into every build, so either can be asked for by name,
 * while hostProfile follows _WIN32. Each table is built on its first call and the same object is
 * returned from then on.
 */
#include "platform/host.h"

const HostProfile& windowsProfile() {
  // The values are matched to the fields of HostProfile by position. A new field needs its value
  // at the same place in both tables; two swapped strings would still compile.
  static const HostProfile p{"windows",
                             "x64",
                             "windows",
                             "amd64",
                             "natives-windows",
                             {"-arm64", "-x86."},
                             ";",
                             "bin\\javaw.exe",
                             "java.exe",
                             "java%d-windows-x64",
                             "windows",
                             "x64",
                             ".zip",
                             "windows",
                             "amd64",
                             "windows",
                             "x64",
                             "tovra_%s.dll",
                             '\\',
                             true,
                             {}};
  return p;
}

const HostProfile& linuxProfile() {
  // The %d in the runtime folder name takes the major version: 21 gives "java21-linux-x64". The
  // last entry is the one environment pair for software rendering, which the Windows table leaves
  // empty.
  static const HostProfile p{"linux",
                             "x64",
                             "linux",
                             "amd64",
                             "natives-linux",
                             {"-arm64", "-arm32", "-x86", "-riscv64"},
                             ":",
                             "bin/java",
                             "java",
                             "java%d-linux-x64",
                             "linux",
                             "x64",
                             ".tar.gz",
                             "linux",
                             "amd64",
                             "linux",
                             "x64",
                             "libtovra_%s.so",
                             '/',
                             false,
                             {{"LIBGL_ALWAYS_SOFTWARE", "1"}}};
  return p;
}

const HostProfile& hostProfile() {
#ifdef _WIN32
  return windowsProfile();
#else
  return linuxProfile();
#endif
}
