#include "app/app.h"

#include "app/log.h"
#include "base/files.h"
#include "base/strings.h"

// Null publishes an empty directory, which leaves the log without a file to write to.
void publishApp(App* app) { publishLogTarget(app ? app->DataDir : ""); }

App::App(std::string dataDir) : DataDir(std::move(dataDir)), startedAt(std::chrono::steady_clock::now()) {}

std::string App::settingsFile() const { return joinPath(DataDir, "settings.json"); }
std::string App::accountFile() const { return joinPath(DataDir, "account.json"); }
std::string App::accountsFile() const { return joinPath(DataDir, "accounts.json"); }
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

namespace {

// What writes cut short by a kill left: files and folders under the names
// aside that are never renamed now, and downloads that nothing resumes (the
// libraries' and assets' ".part" files are resumed by the next install and
// stay). Folder by folder, not below: every writer puts its temporary beside
// its target, in these folders.
void sweepLeftovers(const App& app) {
  const std::string inst = app.instanceDir();
  std::vector<std::string> dirs = {app.DataDir, inst, app.snapshotRoot(), joinPath(inst, "backups"),
                                   joinPath(app.cacheDir(), "mod-icons")};
  for (const char* sub : {"mods", "resourcepacks", "shaderpacks", "config"}) {
    dirs.push_back(joinPath(inst, sub));
    removeStaleParts(dirs.back());
  }
  std::error_code ec;
  for (fs::directory_iterator it(joinPath(inst, "versions"), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    dirs.push_back(it->path().string());
    removeStaleParts(dirs.back());
  }
  for (const auto& d : dirs) {
    removeStaleTemps(d);
    removeStaleTempDirs(d);
  }
}

}  // namespace

void App::loadSettings() {
  Settings s = loadSettingsFile(settingsFile());
  (void)makeDirs(s.GameDir);
  (void)makeDirs(DataDir);
  settings.init(settingsFile(), std::move(s));
}

void App::tidyAfterLastRun() {
  sweepLeftovers(*this);
  // A task the last process did not live to end is told of once.
  if (std::string cut = tasks.keepRecordIn(joinPath(DataDir, "task-running.json")); !cut.empty()) {
    logf("上次的任务「%s」未完成：启动器在它进行时退出了，已写入的文件可能不完整", cut.c_str());
    pushErr(strf("上次的任务「%s」未完成：启动器在它进行时退出了，已写入的文件可能不完整", cut.c_str()));
  }
}
