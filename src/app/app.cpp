/*
 * Works out where the launcher's files live and loads the settings those paths depend on.
 * Data-directory paths hang off the constant DataDir, while game paths are computed from the
 * settings store on each call and so move when the user switches instance or game directory.
 * loadSettings has to run before game paths mean anything.
 */
#include "app/app.h"

#include "app/log.h"
#include "base/files.h"

// Null publishes an empty directory, which leaves the log without a file to write to.
void publishApp(App* app) { publishLogTarget(app ? app->DataDir : ""); }

App::App(std::string dataDir) : DataDir(std::move(dataDir)), startedAt(std::chrono::steady_clock::now()) {}

std::string App::settingsFile() const { return joinPath(DataDir, "settings.json"); }
std::string App::accountFile() const { return joinPath(DataDir, "account.json"); }
std::string App::historyFile() const { return joinPath(DataDir, "history.json"); }
std::string App::cacheDir() const { return joinPath(DataDir, "cache"); }
std::string App::manifestCachePath() const { return joinPath(cacheDir(), "version_manifest_v2.json"); }
std::string App::runtimesDir() const { return joinPath(DataDir, "runtimes"); }
std::string App::logFile() const { return joinPath(DataDir, "tovra.log"); }

std::string App::gameDir() const { return settings.get().GameDir; }

std::string instanceDirOf(const Settings& s) {
  if (s.CurrentInstance.empty() || s.CurrentInstance == "默认") return s.GameDir;
  std::string folder = s.CurrentInstance;
  // An entry's dir overrides its name: current instance "a" with dir "b" gives
  // GameDir/instances/b. With no entry or an empty dir, the name itself is the folder.
  for (const auto& in : s.Instances)
    if (in.name == s.CurrentInstance && !in.dir.empty()) folder = in.dir;
  return joinPath(s.GameDir, "instances", folder);
}

std::string App::instanceDir() const { return instanceDirOf(settings.get()); }
std::string App::versionDir(const std::string& id) const { return joinPath(instanceDir(), "versions", id); }
std::string App::versionJSONPath(const std::string& id) const { return joinPath(versionDir(id), id + ".json"); }
std::string App::savesDir() const { return joinPath(instanceDir(), "saves"); }
std::string App::skinsDir() const { return joinPath(instanceDir(), "skins"); }
std::string App::crashDir() const { return joinPath(instanceDir(), "crash-reports"); }
std::string App::templateDir() const { return joinPath(gameDir(), "templates"); }
std::string App::snapshotRoot() const { return joinPath(gameDir(), "snapshots"); }

void App::loadSettings() {
  // Temporary files of writes cut short by a kill are never renamed now.
  removeStaleTemps(DataDir);
  Settings s = loadSettingsFile(settingsFile());
  (void)makeDirs(s.GameDir);
  (void)makeDirs(DataDir);
  // Comes last because it moves s away, and s.GameDir is still needed above. A directory that
  // could not be created does not stop the load.
  settings.init(settingsFile(), std::move(s));
}
