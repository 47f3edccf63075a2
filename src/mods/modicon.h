#pragma once
// Project icons for the page, fetched by the launcher and kept on disk. Only
// addresses on the Modrinth file host (the origin of TOVRA_URL_MODRINTH_CDN)
// are fetched, so the route can never be used to reach anything else, and
// only raster images (PNG, JPEG, GIF, WebP) are served: nothing that could
// run in the page's origin.
#include <string>

#include "base/result.h"

class App;

struct ModIcon {
  std::string bytes, contentType;
};

// The largest icon fetched.
inline constexpr size_t kMaxIconBytes = size_t(1) << 20;

// The image type of bytes ("image/png", …), or "" when it is none of those served.
std::string iconType(std::string_view bytes);
// Whether url is an address on the Modrinth file host.
bool onModrinthFileHost(const std::string& url);

Result<ModIcon> modIcon(App& app, const std::string& url);
