#include "diag/selftest.h"

#include <cstdio>

int runSelfTest() {
  std::puts("自检模式尚不可用");
  return 1;
}

int runNativesTest(const std::string& version) {
  std::printf("本地库测试尚不可用：%s\n", version.c_str());
  return 1;
}
