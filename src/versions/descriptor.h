#pragma once
// Version descriptors: the records of the version list and of one version,
// their JSON form, the inheritance merge, library rules and maven paths.
// Everything here except the App-bound readers is a pure function of its
// inputs plus an explicit host profile, so both profiles are testable here.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/host.h"

// ---- records -------------------------------------------------------------

struct VersionEntry {
  std::string ID, Type, URL, Time, ReleaseTime, Sha1;
};

struct VersionManifest {
  std::string LatestRelease, LatestSnapshot;  // "latest": {"release", "snapshot"}
  std::vector<VersionEntry> Versions;
};

struct Download {
  std::string Path, Sha1;
  int64_t Size = 0;
  std::string URL;
};

struct RuleOS {
  std::string Name, Arch, Version;
};

struct Rule {
  std::string Action;
  RuleOS OS;
  std::map<std::string, bool> Features;
};

struct LibraryDownloads {
  Download Artifact;
  std::map<std::string, Download> Classifiers;
};

struct ServerReq {
  std::string ID, Path;
};

struct LibraryExtract {
  std::vector<std::string> Exclude;  // paths not unpacked from a natives jar
};

struct Library {
  std::string Name;
  LibraryDownloads Downloads;
  std::map<std::string, std::string> Natives;  // os name -> classifier (may hold "${arch}")
  LibraryExtract Extract;
  std::vector<Rule> Rules;
  std::string URL;        // base address of the repository serving it
  ::ServerReq ServerReq;  // carried along
};

// One element of "arguments"."game"/"jvm": a plain text, or rules + value.
struct Argument {
  bool Plain = true;
  std::string Text;                // when Plain
  std::vector<Rule> Rules;         // when not Plain
  std::vector<std::string> Value;  // when not Plain
  bool ValueIsList = false;        // written back in the form it came in
};

struct JavaVersion {
  std::string Component;
  int64_t MajorVersion = 0;
};

struct AssetIndex {
  std::string ID, Sha1;
  int64_t Size = 0, TotalSize = 0;
  std::string URL;
  bool Virtual = false, MapToResources = false;
};

struct VersionDownloads {
  Download Client, Server;
};

struct ArgumentLists {
  std::vector<Argument> Game, Jvm;
};

struct VersionDetail {
  std::string ID, Type, MainClass, InheritsFrom, Assets;
  ::AssetIndex AssetIndex;
  VersionDownloads Downloads;
  std::vector<Library> Libraries;
  ::JavaVersion JavaVersion;
  ArgumentLists Arguments;
  std::string MinecraftArguments, ReleaseTime;
  int64_t ComplianceLevel = 0;
  // The game's "logging" object, carried through unchanged (null when absent)
  // so the launch finds the log configuration.
  Json Logging;
  // Never written.
  std::string VersionURL, BaseDir;
};

// The client part of "logging", read leniently.
struct ClientLogging {
  std::string Argument, Type;  // "argument" (holds ${path}), "type"
  std::string FileID, FileSha1, FileURL;
  int64_t FileSize = 0;
  bool present() const { return !FileID.empty(); }
};
ClientLogging clientLogging(const VersionDetail& d);

// ---- JSON ----------------------------------------------------------------

// Decodes a descriptor. Unknown keys are ignored and null counts as absent;
// a value of another JSON type than its field declares fails with a text
// naming the field. (Only "serverreq", which older loader descriptors give
// as a yes/no, is read leniently.)
Result<VersionDetail> decodeVersionDetail(const Json& j);
Result<VersionDetail> parseVersionDetail(const std::string& text);
// Every field written, none omitted (except "logging" when absent).
Json versionDetailToJson(const VersionDetail& d);

Result<VersionManifest> decodeManifest(const Json& j);
Result<VersionManifest> parseManifest(const std::string& text);
const VersionEntry* findVersion(const VersionManifest& m, const std::string& id);

// ---- rules, merge, paths (pure) ------------------------------------------

using Features = std::map<std::string, bool>;

// os name and arch come from host; features absent (nullptr) fails every
// rule that names features.
bool ruleMatches(const Rule& rule, const Features* features, const HostProfile& host = hostProfile());
bool rulesAllow(const std::vector<Rule>& rules, const HostProfile& host = hostProfile(),
                const Features* features = nullptr);

// Completes child from parent in place (inheritance of loader versions).
void mergeDetail(VersionDetail& child, const VersionDetail& parent);

// group:artifact:version[:...] -> group/artifact/version/artifact-version.jar
// with host's path separator; empty for fewer than three parts.
std::string mavenRelPath(const std::string& coordinate, const HostProfile& host = hostProfile());

// The natives classifier of lib for host (its "${arch}" replaced by "64"), or
// empty when the library has no natives for host.
std::string nativesClassifier(const Library& lib, const HostProfile& host = hostProfile());
// The game version a descriptor runs and the mod loader it starts:
// "fabric", "quilt", "forge", "neoforge", or "" for the game alone. Read from
// the descriptor itself: the parent it inherits from is the game version
// (else its own id), the loader's libraries name the loader (else the id's
// "-<loader>-" part, as loader installs name their versions).
struct GameOf {
  std::string mc, loader;
};
GameOf gameOf(const VersionDetail& d);

// A library that only ships natives classifiers (no artifact of its own):
// there is no plain jar at its coordinate path to look for.
bool nativesOnly(const Library& lib);
