#include "update/swap.h"

#include <cstdio>

#include "platform/os.h"
#include "platform/selfswap.h"

void swapNewBinary(const char* argv0) {
  std::string exe = exePath();
  if (exe.empty() && argv0) exe = argv0;
  // Nothing is logged yet at this point of the start; standard output is
  // the only witness.
  if (std::string done = completeStagedSwap(exe); !done.empty()) std::fprintf(stderr, "%s\n", done.c_str());
}
