#pragma once
// The command line: five options, one or two leading dashes, the value after
// "=" or as the next argument.
#include <string>
#include <vector>

#include "app/identity.h"

// The ports a listener can have.
inline constexpr int kMinPort = 1;
inline constexpr int kMaxPort = 65535;

struct CmdLine {
  int port = kDefaultPort;
  bool headless = false;
  bool selftest = false;
  std::string testNatives;
  std::string open;
};

struct CmdParse {
  CmdLine cmd;
  bool ok = true;
  bool help = false;  // -h / -help: usage, exit 0
  std::string error;  // why parsing failed (printed before the usage)
};

CmdParse parseCmdLine(const std::vector<std::string>& args);
std::string usageText(const std::string& program);
