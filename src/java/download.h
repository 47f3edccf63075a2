#pragma once
// Downloading a Java runtime from the Adoptium API and unpacking the
// built-in runtime archives next to the executable.
#include <string>

#include "app/app.h"
#include "base/json.h"
#include "base/result.h"
#include "platform/host.h"

struct AdoptiumTarget {
  std::string url;     // binary endpoint (answers with a redirect to the archive)
  std::string folder;  // runtime folder name under <data dir>/runtimes
};
AdoptiumTarget adoptiumTarget(int major, const HostProfile& host = hostProfile());
// The asset listing that publishes the archive's SHA-256.
std::string adoptiumAssetsURL(int major, const HostProfile& host = hostProfile());

// Downloads, verifies and unpacks one runtime inside task, then makes it the
// configured runtime and empties the Java cache.
Status downloadJavaRuntime(App& app, Task& task, const std::string& component, int major);
// Starts downloadJavaRuntime as the one running "java" task; its snapshot.
Result<Json> startJavaDownload(App& app, const std::string& title, const std::string& component, int major);
// The download step of ensureJavaReady: inside the running task, or with a
// task of its own.
Status autoDownloadJava(App& app, const std::string& component, int major);
// Unpacks "内置运行时/java<M>.zip" beside the executable once per major.
void preinstallBundledJava(App& app, const std::string& exeFolder);
