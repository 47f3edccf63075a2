#pragma once
// Modrinth's API on a World, paths as the real one under "/v2/": search with
// its facets, sorting and paging; projects (by id or slug, one or many);
// versions (one, many, a project's with its loader and game-version
// filters); the bulk hash lookup and the bulk update check. Every reply
// carries the rate-limit headers of a 300-a-minute window, which is enforced
// with 429 as the service does; tests script 429s of their own.
//
// The files of every version are served under "/data/<project>/versions/<id>/<name>"
// (the file host: TOVRA_URL_MODRINTH_CDN points at the same World), generated
// per version, with the versions' URLs, hashes and sizes rewritten to what is
// served; project icons are a small PNG under "/data/<project>/icon.png".
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "fakeworld/fakeworld.h"

namespace fakeworld {

class Modrinth {
 public:
  explicit Modrinth(World& w);

  // The real replies of tests/data/modrinth: Fabric API, Sodium (9 versions),
  // Iris, Lithium (43 versions, betas among them), Mod Menu, Cloth Config,
  // Chunky (whose version requires Fabric API) and Auto Chunky, plus a Fabric
  // API and a Quilted Fabric API version for Chunky's game version made from
  // Chunky's own version as the pattern.
  void addFixtures();
  // For the demo world: a copy of the newest version of a few fixture
  // projects for each of these game versions, on every loader.
  void addDemoVersions(const std::vector<std::string>& gameVersions);

  // A project object as Modrinth serves it; author is what search hits name.
  void addProject(Json project, const std::string& author = "");
  // A version object; its files are served (bytes generated unless given for
  // the primary one) and rewritten to them. Returns the version as served.
  Json addVersion(Json version, const std::string& primaryBytes = "");
  // A version object as served (null when unknown) and its primary file's bytes.
  Json version(const std::string& id) const;
  std::string fileBytes(const std::string& versionId) const;

  // The next n requests under /v2/ answer 429: with the rate-limit headers
  // (Reset = resetSeconds) or without any.
  void refuseNext(int n, bool withHeaders = true, int resetSeconds = 1);
  // Starts a new window with remaining requests left, resetting in resetSeconds.
  void setWindow(int remaining, int resetSeconds);

 private:
  void serve(const Request& req, Response& res);
  bool refuse(Response& res);
  const Json* project(const std::string& idOrSlug) const;  // under mu_
  Json projectVersions(const std::string& projectId, const Json& loaders, const Json& gameVersions,
                       const Json& types) const;  // under mu_, newest first

  World& w_;
  mutable std::mutex mu_;
  std::map<std::string, Json> projects_;        // id -> project
  std::map<std::string, std::string> slugs_;    // slug -> id
  std::map<std::string, std::string> authors_;  // id -> author
  std::map<std::string, Json> versions_;        // id -> version
  std::map<std::string, std::string> primary_;  // version id -> primary file's bytes
  std::map<std::string, std::string> byHash_;   // "sha1:<hex>" / "sha512:<hex>" -> version id
  int refuseLeft_ = 0, refuseReset_ = 1;
  bool refuseHeaders_ = true;
  int remaining_ = 300;
  long long windowEndMs_ = 0;
};

}  // namespace fakeworld
