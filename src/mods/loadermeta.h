#pragma once
// What the loader meta services hand out, decoded without the network: the
// list of loader versions for a game version, and the libraries of a loader
// profile as download jobs.
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

struct LoaderRelease {
  std::string Version;
  bool Stable = false;
};
struct LoaderMetaEntry {
  LoaderRelease Loader;
  std::string GameVersion;
};

// The list document: an array of objects, else an error.
Result<std::vector<LoaderMetaEntry>> decodeLoaderList(const Json& j);

// One library of a loader profile to fetch.
struct LoaderLibJob {
  std::string url, dest, sha1;
};
// The jobs of a profile's libraries in descriptor order, every destination
// inside librariesDir.
struct VersionDetail;
std::vector<LoaderLibJob> loaderLibraryJobs(const VersionDetail& d, const std::string& librariesDir);
