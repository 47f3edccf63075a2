#pragma once
// The current account and the list of every account signed in so far: the
// record, its two files (credentials protected), the offline sign-in and the
// sign-out.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

class App;

// How an account signed in; a string only in the files and replies.
// Yggdrasil: a third-party sign-in server (authlib-injector at launch).
enum class AccountMode { Offline, Online, Microsoft, Yggdrasil };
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
  std::string Server;  // the account server's address; a Yggdrasil account's API root
  AccountMode Mode = AccountMode::Offline;
  // Microsoft: the refresh token. Yggdrasil: the client token the access
  // token is bound to (renewal needs both). Protected like Token.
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

// One account of the list: a stable id and its record.
struct AccountEntry {
  std::string id;
  AccountInfo info;
};

// Which person an account is, whatever its tokens: two sign-ins with the same
// identity are one entry of the list.
std::string accountIdentity(const AccountInfo& a);
// An entry as the page sees it: {"id", "mode", "name", "uuid", "server",
// "online"}, never a credential.
Json accountListForm(const AccountEntry& e);

// The account lock and what it guards: the current record, the list (the
// current record is always one of its entries), and the last notice
// (App::part<AccountStore>()). account.json and accounts.json are written
// under it.
class AccountStore {
 public:
  AccountInfo get() const;
  // The current account's id; empty when signed out.
  std::string currentId() const;
  std::optional<AccountInfo> entry(const std::string& id) const;
  std::vector<AccountEntry> entries() const;
  // {"ok": true, "accounts": [accountListForm...], "current": id}
  Json listReply() const;

  // Replaces the whole current record, saves it, logs logLine (when given)
  // and announces it ("account" event). A signed-in record updates the entry
  // of its identity or adds one; the empty record (a sign-out) drops the
  // current entry and keeps the others.
  void replace(App& app, const AccountInfo& a, const std::string& logLine = "");
  // replace, but only when stillWanted, asked under the lock, agrees: work
  // that ran over the network without the lock must not overwrite a record
  // that changed meanwhile (a sign-out, another sign-in).
  bool replaceIf(App& app, const AccountInfo& a, const std::function<bool(const AccountInfo&)>& stillWanted,
                 const std::string& logLine = "");
  // Changes the current record's fields in place under the lock (its entry
  // too); saves unless save is false.
  void update(App& app, const std::function<void(AccountInfo&)>& fn, bool save = true);
  // update when fn returns true (it decides under the lock), then announces
  // the record; false when fn declined.
  bool updateIf(App& app, const std::function<bool(AccountInfo&)>& fn, bool save = true);
  // Changes entry id's record when fn returns true (it decides under the
  // lock), the current record with it when id is current; false when fn
  // declined or id is not listed.
  bool putIf(App& app, const std::string& id, const std::function<bool(AccountInfo&)>& fn,
             const std::string& logLine = "");
  // Makes entry id the current record when stillWanted agrees with it.
  bool makeCurrent(App& app, const std::string& id, const std::function<bool(const AccountInfo&)>& stillWanted,
                   const std::string& logLine = "");
  // Drops a listed account that is not the current one; the record it had.
  std::optional<AccountInfo> forget(App& app, const std::string& id);
  NoticeInfo notice() const;
  void setNotice(const NoticeInfo& n);
  // Reads account.json, then accounts.json. A missing or damaged account.json
  // leaves the empty record; a damaged or unreadable list starts empty (said
  // in the log, a damaged file kept aside), and the current account is
  // listed whatever the list said.
  void load(App& app);

 private:
  // The entry of the current record (found by its identity, added when it
  // has none) takes the record; whether the list changed.
  bool listCurrentLocked();
  void saveLocked(App& app, bool record, bool list);
  Json pageLocked() const;
  Json listPageLocked() const;

  mutable std::mutex mu_;
  AccountInfo a_;
  std::string currentId_;
  std::vector<AccountEntry> list_;
  NoticeInfo notice_;
};

// Writes account.json (0600) from a record, credentials protected. Errors
// are returned for tests; the launcher ignores them.
Status writeAccountFile(const std::string& dataDir, const std::string& path, const AccountInfo& a);
// Reads account.json, credentials turned back into plain text.
Result<AccountInfo> readAccountFile(const std::string& dataDir, const std::string& path);

// Writes accounts.json (0600) from the list, credentials protected.
Status writeAccountsFile(const std::string& dataDir, const std::string& path, const std::vector<AccountEntry>& list);
// Reads accounts.json, credentials turned back into plain text; an entry
// without an id or with fields of the wrong type is skipped.
Result<std::vector<AccountEntry>> readAccountsFile(const std::string& dataDir, const std::string& path);

AccountInfo currentAccount(App& app);
void loadAccount(App& app);
void saveAccount(App& app);
// Switches to an offline account of that name; the new record.
Result<AccountInfo> offlineLogin(App& app, const std::string& name);
// Signs out at once, then asks the account server to revoke the token
// (signOutOnServer: bounded, best effort).
void logout(App& app);
