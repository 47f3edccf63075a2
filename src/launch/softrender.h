#pragma once
// Software rendering: the bundled Mesa libraries copied next to the Java
// executable and into the instance folder (or removed again).
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"

class App;

// Both paths cleaned lexically, then compared ignoring letter case.
bool samePathFold(const std::string& a, const std::string& b);

// The Java executable's folder (when javaPath is set), then the instance
// folder unless it is the same folder.
std::vector<std::string> softwareRenderTargets(const std::string& javaPath, const std::string& instanceDir);

extern const char* const kSoftwareRenderLibs[9];

struct RenderCounts {
  int copied = 0, failed = 0, removed = 0;
};
// Copies the libraries present in sourceDir into every target (enabled), or
// deletes every one of the nine names found there (disabled); logs the result.
RenderCounts syncSoftwareRender(bool enabled, const std::string& sourceDir, const std::vector<std::string>& targets);

// Runs right before the game starts; returns the environment the game gets
// for software rendering (empty when it is off).
std::vector<std::pair<std::string, std::string>> applySoftwareRender(App& app, const std::string& javaPath,
                                                                     const HostProfile& host = hostProfile());
