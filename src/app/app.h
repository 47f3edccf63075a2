#pragma once
// The one process-wide App: data directory, settings, the current task and
// the state each subsystem keeps (reached through part<T>()).
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "app/settings.h"
#include "app/task.h"

class App {
 public:
  explicit App(std::string dataDir);

  const std::string DataDir;
  const std::chrono::steady_clock::time_point startedAt;
  SettingsStore settings;
  TaskSlot tasks;
  int port = 0;

  // The state object of one subsystem, created on first use. Each subsystem
  // defines its own type, so none reaches into another's fields.
  template <class T>
  T& part() {
    std::lock_guard lk(partsMu_);
    auto& slot = parts_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

  // Data-directory files.
  std::string settingsFile() const;
  std::string accountFile() const;
  std::string accountsFile() const;  // every account signed in so far
  std::string historyFile() const;
  std::string cacheDir() const;
  std::string manifestCachePath() const;
  std::string runtimesDir() const;
  std::string logFile() const;
  // Game tree, following the settings at the moment of the call.
  std::string gameDir() const;
  std::string instanceDir() const;
  std::string versionDir(const std::string& id) const;
  std::string versionJSONPath(const std::string& id) const;
  std::string savesDir() const;
  std::string skinsDir() const;
  std::string crashDir() const;
  std::string templateDir() const;
  std::string snapshotRoot() const;

  // Loads the settings file into the store (defaults and repairs) and
  // creates the game and data directories.
  void loadSettings();
  // Once this process knows it is the one running copy: removes what writes
  // cut short by a kill left, and tells of a task the last process did not
  // live to end.
  void tidyAfterLastRun();

 private:
  std::mutex partsMu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> parts_;
};

// The instance directory for a settings record.
std::string instanceDirOf(const Settings& s);

// Publishes the process-wide App (the log then writes to its data folder).
void publishApp(App* app);
