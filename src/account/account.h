#pragma once
// The one current account: its record, its file (credentials protected),
// the offline sign-in and the sign-out.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

class App;

// How the current account signed in; a string only in the file and replies.
enum class AccountMode { Offline, Online, Microsoft };
const char* accountModeName(AccountMode m);
// An unknown or empty name reads as Offline.
AccountMode accountModeFrom(std::string_view name);

struct AccountInfo {
  std::string Name;
  std::string UUID;
  std::string Token;
  bool Online = false;
  std::string Email;
  std::string RegTime;
  std::string Server;
  AccountMode Mode = AccountMode::Offline;
  std::string RefreshToken;
  std::string XUID;
  int64_t ExpiresAt = 0;
  std::string GamerTag;
  bool JavaOwned = false;
};

// The launcher's last notice from the account server.
struct NoticeInfo {
  std::string Notice;
  std::string Version;
  std::string Source;
  int64_t Timestamp = 0;  // Unix milliseconds of the fetch
  bool Online = false;
};
Json noticeToJson(const NoticeInfo& n);

// The record as JSON, optional fields omitted when empty.
Json accountToJson(const AccountInfo& a);
// The form that leaves the launcher (replies, events): both credentials empty.
Json accountPageForm(const AccountInfo& a);
// Decodes a record; fails when a known key carries a value of another type.
Result<AccountInfo> accountFromJson(const Json& j);

// Dashes removed; 32 characters come back grouped 8-4-4-4-12.
std::string normalizeUUID(const std::string& text);

// The account lock and what it guards: the record and the last notice
// (App::part<AccountStore>()).
class AccountStore {
 public:
  AccountInfo get() const;
  // Replaces the whole record, saves it, logs logLine (when given) and
  // announces it ("account" event).
  void replace(App& app, const AccountInfo& a, const std::string& logLine = "");
  // replace, but only when stillWanted, asked under the lock, agrees: work
  // that ran over the network without the lock must not overwrite a record
  // that changed meanwhile (a sign-out, another sign-in).
  bool replaceIf(App& app, const AccountInfo& a, const std::function<bool(const AccountInfo&)>& stillWanted,
                 const std::string& logLine = "");
  // Changes fields in place under the lock; saves unless save is false.
  void update(App& app, const std::function<void(AccountInfo&)>& fn, bool save = true);
  // update when fn returns true (it decides under the lock), then announces
  // the record; false when fn declined.
  bool updateIf(App& app, const std::function<bool(AccountInfo&)>& fn, bool save = true);
  NoticeInfo notice() const;
  void setNotice(const NoticeInfo& n);
  // Reads account.json; a missing or damaged file leaves the empty record.
  void load(App& app);

 private:
  mutable std::mutex mu_;
  AccountInfo a_;
  NoticeInfo notice_;
};

// Writes account.json (0600) from a record, credentials protected. Errors
// are returned for tests; the launcher ignores them.
Status writeAccountFile(const std::string& dataDir, const std::string& path, const AccountInfo& a);
// Reads account.json, credentials turned back into plain text.
Result<AccountInfo> readAccountFile(const std::string& dataDir, const std::string& path);

AccountInfo currentAccount(App& app);
void loadAccount(App& app);
void saveAccount(App& app);
// Switches to an offline account of that name; the new record.
Result<AccountInfo> offlineLogin(App& app, const std::string& name);
// Signs out at once, then asks the account server to revoke the token
// (signOutOnServer: bounded, best effort).
void logout(App& app);
