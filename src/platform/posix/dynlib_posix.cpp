/*
 * Loads the library at a path and unloads it again, returning empty on success or an error text.
 */
#include <dlfcn.h>

#include "platform/dynlib.h"

std::string testLoadLibrary(const std::string& path) {
  if (path.find('\0') != std::string::npos) return "路径含有 NUL 字符";
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    return e ? e : "dlopen failed";
  }
  ::dlclose(h);
  return {};
}
