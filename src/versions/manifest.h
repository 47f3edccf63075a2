#pragma once
// The official version list with its six-hour cache.
#include "versions/descriptor.h"

class App;

// The cached list when younger than six hours (unless force), else the
// official one; the cache of any age when the fetch fails.
Result<VersionManifest> loadManifest(App& app, bool force);
