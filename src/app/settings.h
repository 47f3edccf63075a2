#pragma once
// The settings record ("settings.json"), its defaults and repairs, and the
// store that serialises every change together with its save.
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

struct Server {
  std::string name;
  std::string address;
};
// Bounds of the saved server list: it lives in settings.json, which is
// rewritten on every change.
inline constexpr size_t kMaxServers = 100;
inline constexpr size_t kMaxServerNameChars = 64;
inline constexpr size_t kMaxServerAddressChars = 255;
// Why a server cannot be saved (a message for the player), or "" when it fits.
std::string serverProblem(const Server& s);

struct Instance {
  std::string name;
  std::string dir;
  std::string account;  // the id of the account it plays with; empty: the current account
};

// The record. Each field is one row of the field table in settings.cpp,
// which holds its key, its default, how a loaded value is repaired and how
// the settings route changes it; the file, the replies and the route all
// follow the table.
struct Settings {
  Settings();  // every field at its default
  std::string GameDir;
  std::string JavaPath;
  std::string AccountURL;
  std::string Mirror;
  long long MemoryMB;
  long long Threads;
  long long WindowW;
  long long WindowH;
  std::string LastVersion;
  std::string PlayerName;
  bool AutoJava;
  bool Fullscreen;
  std::string ExtraJVM;
  std::vector<Server> Servers;
  std::string LastServer;
  std::string Brand;
  std::string Skin;
  std::vector<Instance> Instances;
  std::string CurrentInstance;
  std::string Theme;
  std::string PerfProfile;
  bool SoftwareRender;
  bool ModBetas;  // mod updates and dependency choices may be beta and alpha versions
  std::string UpdateURL;
  std::string LatestVersion;
  std::string LatestNotice;
  std::string UpdateCheckedAt;
};

Json settingsToJson(const Settings& s);
// Decodes obj over s: keys absent keep their value; a key whose value has
// the wrong type is skipped; null leaves a field as it is.
void decodeSettingsOver(Settings& s, const Json& obj);

// Service addresses, read once from TOVRA_URL_* at start (defaults otherwise).
struct ServiceURLs {
  std::string meta, libraries, resources, bmclapi, adoptium, fabricMeta, quiltMeta, curseforge, msLogin, xblUser, xsts,
      mcServices, update, account, forgeMaven, forgeFiles, neoforgeMaven, modrinth, modrinthCdn, authlibInjector;
  // Every address above (a new one goes here too), for rules that hold for
  // all of them: the origins the player configured are trusted.
  std::vector<std::string> all() const {
    return {meta,       libraries,  resources,     bmclapi,  adoptium,    fabricMeta,     quiltMeta,
            curseforge, msLogin,    xblUser,       xsts,     mcServices,  update,         account,
            forgeMaven, forgeFiles, neoforgeMaven, modrinth, modrinthCdn, authlibInjector};
  }
};
const ServiceURLs& serviceURLs();
// Re-reads the environment; tests call it after changing TOVRA_URL_*.
void reloadServiceURLs();

std::string defaultAccountURL();
std::string defaultUpdateURL();

// Data and game directory resolution.
std::string defaultDataDir();
std::vector<std::string> legacyDataDirs();
std::string defaultGameDir();
// Moves a legacy data directory into place when there is no current one.
std::string resolveDataDir();

// Whether body decodes as a settings object (an object whose known keys
// carry values of their field's type, or null).
bool settingsBodyDecodes(const Json& body);
// The keys a settings change reads; other members of its body are ignored.
std::span<const std::string_view> settingsPatchKeys();
// Refuses (badRequest, naming the field) a body whose text for a field the
// route changes is longer than that field holds.
Status settingsPatchFits(const Json& body);
// Applies the rules of the settings route to s. Returns false, changing
// nothing, when body is not a settings object or does not fit (the route
// answers 400).
bool applySettingsPatch(Settings& s, const Json& body);

// Loads the record with defaults and repairs (the file is not written back).
Settings loadSettingsFile(const std::string& path);

// Holds the record. Every change runs under one lock together with its save.
class SettingsStore {
 public:
  void init(std::string file, Settings s);
  Settings get() const;  // a consistent copy
  // Applies fn to a copy under the lock and saves it; the change is kept
  // only when the save succeeds. Returns the record as kept (unchanged
  // after a failed save) and the save's status.
  Settings update(const std::function<void(Settings&)>& fn, Status* saveStatus = nullptr);
  Status save();
  const std::string& file() const { return file_; }

 private:
  Status saveLocked(const Settings& s);
  mutable std::mutex mu_;
  Settings s_;
  std::string file_;
};
