#pragma once
#include <string>
// Command-line self-test modes; each returns the process exit code.
int runSelfTest();
int runNativesTest(const std::string& version);
