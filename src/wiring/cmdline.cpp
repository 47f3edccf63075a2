/*
 * Turns the argument list into a CmdParse and builds the usage text. The parser walks the
 * arguments from left to right, splits a name from its value, then converts the value by option.
 * It returns at the first error, so fields set by earlier options may already be filled: callers
 * must look at ok and help before using cmd.
 */
#include "wiring/cmdline.h"

#include <climits>
#include <cstdlib>

#include "base/strings.h"

namespace {

// Base 0 accepts prefixes: "0x1F90" is 8080 and "010" is 8. errno catches overflow of long long,
// the range test that of int; out is untouched on failure.
bool parseInt(const std::string& s, int& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno || *end || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

bool parseBool(const std::string& s, bool& out) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"})
    if (s == t) return out = true, true;
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"})
    if (s == f) return out = false, true;
  return false;
}

}  // namespace

CmdParse parseCmdLine(const std::vector<std::string>& args) {
  CmdParse r;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // first non-option ends the options
    if (a == "--") break;
    // Strips one or two dashes; a third, as in "---port", is refused below.
    std::string body = a.substr(a[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      r.ok = false;
      r.error = "bad flag syntax: " + a;
      return r;
    }
    std::string name = body, value;
    bool hasValue = false;
    // Splits at the first "=" only, so "-open=a=b" gives the value "a=b".
    if (auto eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      // Help also clears ok but leaves error empty, so help must be tested first.
      r.help = true;
      r.ok = false;
      return r;
    }
    if (name == "headless" || name == "selftest") {
      // A bare switch means true and takes no following argument: "-headless false" sets true and
      // then stops at "false".
      bool v = true;
      if (hasValue && !parseBool(value, v)) {
        r.ok = false;
        r.error = "invalid boolean value \"" + value + "\" for -" + name;
        return r;
      }
      (name == "headless" ? r.cmd.headless : r.cmd.selftest) = v;
      continue;
    }
    if (name != "port" && name != "test-natives" && name != "open") {
      r.ok = false;
      r.error = "flag provided but not defined: -" + name;
      return r;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        r.ok = false;
        r.error = "flag needs an argument: -" + name;
        return r;
      }
      // Taken as it stands, even with a leading dash: "-open -headless" sets open to "-headless".
      value = args[++i];
    }
    if (name == "port") {
      if (!parseInt(value, r.cmd.port)) {
        r.ok = false;
        r.error = "invalid value \"" + value + "\" for flag -port: parse error";
        return r;
      }
      // The socket layer keeps 16 bits: 99999 would bind another port.
      if (r.cmd.port < kMinPort || r.cmd.port > kMaxPort) {
        r.ok = false;
        r.error = strf("invalid value \"%s\" for flag -port: out of range (%d-%d)", value.c_str(), kMinPort, kMaxPort);
        return r;
      }
    } else if (name == "test-natives") {
      r.cmd.testNatives = value;
    } else {
      r.cmd.open = value;
    }
  }
  return r;
}

std::string usageText(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -headless\n"
         "    \t不打开窗口（调试用）\n"
         "  -open string\n"
         "    \t启动后打开指定路径\n"
         "  -port int\n"
         "    \t本地端口 (default " +
         std::to_string(kDefaultPort) +
         ")\n"
         "  -selftest\n"
         "    \t自检：验证下载链路\n"
         "  -test-natives string\n"
         "    \t专项测试：下载并解压指定版本的本地库\n";
}
