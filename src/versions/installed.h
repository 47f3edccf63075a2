#pragma once
// The installed versions of the game tree: reading descriptors, inheritance
// resolved against installed parents, missing files, the installed list.
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/host.h"
#include "versions/descriptor.h"

class App;

std::string librariesDir(App& app);  // <game dir>/libraries
std::string assetsDir(App& app);     // <game dir>/assets
// Whether id may name a folder under versions (one plain name).
bool validVersionId(const std::string& id);

// The installed descriptor (not merged). "版本 %s 未安装" when unreadable.
Result<VersionDetail> readVersionJSON(App& app, const std::string& id);
// Fetches a descriptor from the list entry and merges its parent.
Result<VersionDetail> fetchVersionJSON(App& app, const VersionEntry& entry);
// The parent for inheritance: installed when possible, else from the list.
Result<VersionDetail> loadParentDetail(App& app, const std::string& parentId);

// An installed version ready for launch: inheriting versions merged with
// their installed parent, the client jar from the parent's folder when the
// version has none of its own.
struct ResolvedVersion {
  VersionDetail Detail;       // merged; ID and BaseDir remain the version's own
  std::string ClientJar;      // absolute path of the jar to put on the classpath
  std::string MissingParent;  // parent id named but not installed (Detail unmerged)
};
// Fails only when the version's own descriptor cannot be read.
Result<ResolvedVersion> resolveInstalledVersion(App& app, const std::string& id);

// Missing files, each name once, in the order found (names use "/").
std::vector<std::string> checkVersionMissing(const VersionDetail& d, const std::string& librariesDir,
                                             const std::string& versionDir, const std::string& assetsDir,
                                             const HostProfile& host = hostProfile());
// checkVersionMissing over the current game tree.
std::vector<std::string> versionMissingFiles(App& app, const VersionDetail& d);
// The same for a resolved version: the jar it will really use, and the
// parent's descriptor when it is missing.
std::vector<std::string> resolvedMissingFiles(App& app, const ResolvedVersion& rv);

// Installed-version rows of the current instance, in name order.
Json installedVersions(App& app);
