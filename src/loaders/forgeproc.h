#pragma once
// Running one installer processor: "java -cp <jar and its class path>
// <Main-Class> <args>", its output lines to the log as they come, its whole
// process tree ended on cancel, and its declared outputs checked.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "loaders/forgeprofile.h"

// The Main-Class a jar's manifest names; an error when the jar cannot be
// read or names none.
Result<std::string> jarMainClass(const std::string& jarPath);

// Whether every declared output is there with its SHA-1 (an empty SHA-1:
// present). False when nothing is declared: such a processor always runs.
bool outputsReady(const ProcessorRun& run);

// Whether the archive at path opens and every entry reads whole: a jar that
// a runtime with another compressor packed differently is still the jar.
bool readableArchive(const std::string& path);

// Checks the outputs after a run. A wrong output is deleted; a ".jar" whose
// bytes differ but that reads whole is kept with a log line.
Status checkOutputs(const ProcessorRun& run, const std::string& label);

// The files under the library folder a run may create that are not there
// yet: its declared outputs and the library paths among its arguments.
std::vector<std::string> freshPaths(const ProcessorRun& run, const std::string& librariesDir);

struct ProcessorExec {
  std::string java;     // the runtime's executable
  std::string workDir;  // a scratch folder
  std::function<bool()> cancelled;
};
// Runs the processor to its end. Fails with its main class, exit code and
// last lines, or with "任务已取消" once cancelled (the tree is ended first).
// Files the run was to create under the library folder and left behind
// after a failure are deleted.
Status runProcessor(const ProcessorRun& run, const std::string& mainClass, const ProcessorExec& exec,
                    const std::string& librariesDir);
