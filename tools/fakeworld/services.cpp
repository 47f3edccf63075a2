/*
 * Sets eight service URL environment variables to one World's base URL, overwriting values already
 * there, and only then calls reloadServiceURLs, so the reload runs with the whole set in place.
 */
#include <cstdlib>

#include "app/settings.h"
#include "fakeworld/fakeworld.h"

namespace fakeworld {

const std::vector<std::string>& gameServiceVariables() {
  static const std::vector<std::string> names = {
      "TOVRA_URL_META",     "TOVRA_URL_LIBRARIES",   "TOVRA_URL_RESOURCES",   "TOVRA_URL_BMCLAPI",
      "TOVRA_URL_ADOPTIUM", "TOVRA_URL_FORGE_MAVEN", "TOVRA_URL_FORGE_FILES", "TOVRA_URL_NEOFORGE_MAVEN"};
  return names;
}

void pointGameServicesAt(const World& world) {
  for (const auto& name : gameServiceVariables()) ::setenv(name.c_str(), world.baseURL().c_str(), 1);
  reloadServiceURLs();
}

}  // namespace fakeworld
