#pragma once
// Serving the interface files: an override folder next to the executable,
// then the files built in.
#include <optional>
#include <string>

#include "wiring/http.h"

std::string contentTypeFor(const std::string& name);
// Reads name from overrideDir (kept inside it) or from the built-in files.
std::optional<std::string> readWebFile(const std::string& overrideDir, const std::string& name);
void serveWeb(const std::string& overrideDir, const HttpRequest& req, HttpResponse& res);
