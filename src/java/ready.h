#pragma once
// Choosing the Java runtime of an installation or a launch, downloading one
// when the machine has none that fits.
#include <string>

#include "base/result.h"

class App;

// A runtime of at least the required major, downloading one when needed.
Result<std::string> ensureJavaReady(App& app, const std::string& component, int major);
// The runtime of a launch: the requested one, the configured one, or ensureJavaReady.
Result<std::string> resolveJava(App& app, const std::string& requested, const std::string& component, int major);
