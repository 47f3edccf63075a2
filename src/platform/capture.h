#pragma once
// Running a short-lived helper program and reading what it prints, and
// finding programs on the executable search path.
#include <string>
#include <vector>

struct CaptureResult {
  bool started = false;   // the program could be run at all
  bool timedOut = false;  // killed at the deadline
  int exitCode = -1;      // -1 when it did not exit normally
  std::string output;     // standard output and error together, capped
};

// Runs argv (no window, no input) and waits at most timeoutMs; a program
// still running then is killed with its process group. Output beyond
// maxOutput bytes is read and dropped.
CaptureResult runCaptured(const std::vector<std::string>& argv, int timeoutMs, size_t maxOutput = 64 * 1024);

// The first file named name (with the platform's executable extensions) in a
// folder of PATH; empty when none.
std::string lookPath(const std::string& name);
