#pragma once
// A supervised child process: started from an argument vector (never
// through a shell), standard output and error on pipes, input from the null
// device, in a process group of its own so its whole tree can be stopped.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

struct ProcessSpec {
  std::string program;
  std::vector<std::string> args;  // without the program
  std::string workDir;
  // Set over the inherited environment, in order (a later one wins).
  std::vector<std::pair<std::string, std::string>> env;
};

enum class ChildStream { Out, Err };

struct ChildExit {
  int64_t code = 0;
  std::string error;  // the platform's text for an abnormal end; empty for code 0
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  static Result<std::unique_ptr<ChildProcess>> start(const ProcessSpec& plan);

  virtual int64_t pid() const = 0;
  // Reads what is there (blocking); 0 at the end of the stream.
  virtual int64_t read(ChildStream s, char* buf, size_t n) = 0;
  // Blocks until the process has ended, without releasing it: its id stays
  // reserved, so a kill sent meanwhile cannot hit another process.
  virtual void waitEnded() = 0;
  // Releases the ended process and reports how it ended.
  virtual ChildExit collect() = 0;
  // Forcibly ends the process with every process it started.
  virtual void killTree() = 0;
};
