#pragma once
// What a Forge or NeoForge installer carries, read without running anything:
// its install_profile.json in each of the installer generations, the
// processors' arguments with every placeholder resolved, and maven
// coordinates as paths that stay inside the library folder.
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "versions/descriptor.h"

enum class InstallerKind {
  Legacy,      // "install" + "versionInfo": the universal jar goes to its library path
  Spec,        // "spec" without client processors: version.json and the installer's maven/ folder
  Processors,  // "spec" with processors that patch the game on this machine
};

struct ForgeProcessor {
  std::string Jar;                     // coordinate of the processor jar
  std::vector<std::string> Classpath;  // coordinates
  std::vector<std::string> Args;
  // Output path expression -> SHA-1 expression, in the document's order.
  std::vector<std::pair<std::string, std::string>> Outputs;
  std::vector<std::string> Sides;  // empty: every side
  bool client() const;
};

struct InstallProfile {
  InstallerKind Kind = InstallerKind::Spec;
  std::string Minecraft;                    // the game version it is made for
  std::string VersionId;                    // the version it creates ("version", or versionInfo's "id")
  std::string JsonPath;                     // where version.json lies in the installer ("/version.json")
  std::string Path;                         // coordinate of the main jar, may be empty
  std::string FilePath;                     // Legacy: the universal jar's entry in the installer
  Json VersionInfo;                         // Legacy: the version document itself
  std::vector<Library> Libraries;           // what the processors need
  std::map<std::string, std::string> Data;  // key -> client value
  std::vector<ForgeProcessor> Processors;   // every side, in order
  std::vector<ForgeProcessor> clientProcessors() const;
};

// Reads an install_profile.json. Errors name what is wrong with it.
Result<InstallProfile> readInstallProfile(const Json& j);

// A coordinate "group:artifact:version[:classifier][@ext]" as the path of its
// file relative to a repository root, with "/" separators. Refuses a
// coordinate with fewer than three parts, an empty part, or one that would
// climb out ("..", separators, a drive).
Result<std::string> mavenFilePath(const std::string& coordinate);

// The version document an installer creates, made ready for the launcher:
// libraries that only a server needs ("clientreq": false) dropped, and
// "inheritsFrom" set to the game version.
Result<VersionDetail> readForgeVersion(const Json& doc, const std::string& mc);
// A descriptor written in the arguments form brings only its own additions
// to the game's lists; the launch takes a child's lists in place of its
// parent's, so the stored descriptor carries the parent's lists followed by
// its own. The minecraftArguments form is complete already.
void prependParentArguments(VersionDetail& child, const VersionDetail& parent);

// The values processor arguments refer to.
struct ProcessorContext {
  std::string librariesDir;                 // absolute
  std::string tempDir;                      // absolute: extracted installer data goes here
  std::map<std::string, std::string> vars;  // data map resolved, and the built-ins
};
// A data value as a processor reads it: "[coordinate]" → its library path,
// "'text'" → text, "/path" → the path under tempDir it is extracted to (the
// caller extracts it), anything else as it is.
Result<std::string> resolveDataValue(const std::string& value, const ProcessorContext& ctx);
// The installer entries the data map asks to extract ("/data/client.lzma" →
// "data/client.lzma"), each once.
std::vector<std::string> dataEntries(const InstallProfile& p);
// One argument with its placeholders replaced: a whole "[coordinate]",
// "{KEY}" or "'text'", else "{KEY}" inside the text ("\" escapes the next
// character, '…' is taken as it is). An unknown key is an error naming it.
Result<std::string> substituteArg(const std::string& arg, const ProcessorContext& ctx);

// A processor ready to run: paths of its jar and class path, its arguments
// and outputs resolved. Outputs must lie in the library or the temporary
// folder.
struct ProcessorRun {
  std::string jar;
  std::vector<std::string> classpath;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> outputs;  // path -> lower-case SHA-1 (may be empty)
  std::string task;                                          // the value after "--task", when there is one
};
Result<ProcessorRun> resolveProcessor(const ForgeProcessor& p, const ProcessorContext& ctx);
// The value following flag in args, or empty.
std::string argAfter(const std::vector<std::string>& args, const std::string& flag);

// The Main-Class of a jar's manifest text (continuation lines joined), or empty.
std::string manifestMainClass(const std::string& manifest);
