#pragma once
// Reading a supervised child's stream to its end, in the process tests.
#include <string>

#include "platform/process.h"

namespace testsupport {

inline std::string readAll(ChildProcess& p, ChildStream s) {
  std::string out;
  char buf[4096];
  int64_t n;
  while ((n = p.read(s, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace testsupport
