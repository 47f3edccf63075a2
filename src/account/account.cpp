/*
 * Keeps the current account and the list of known accounts in memory and mirrors them to two JSON
 * files. AccountStore guards the current record, the list, the id that links them and the notice
 * with one mutex; the free functions around it convert records to JSON and protect credentials on
 * their way to disk. A change that pages hear of is made and saved under the lock, its replies are
 * built there too, and they are broadcast after the lock is released. Loading replaces the record
 * and the list in memory, so it belongs before the first change.
 */
#include "account/account.h"

#include <algorithm>
#include <atomic>

#include "account/accountserver.h"
#include "account/player.h"
#include "account/yggdrasil.h"
#include "app/app.h"
#include "app/log.h"
#include "base/cipher.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/strings.h"
#include "platform/durable.h"
#include "platform/protect.h"

namespace {

// The list keeps this many accounts; past it the oldest one not in use gives
// way (said in the log), so the file and every state reply stay small.
constexpr size_t kMaxAccounts = 64;
// readAccountsFile skips entries with a longer id. Ids made here from random bytes have 16
// characters.
constexpr size_t kMaxIdBytes = 64;

// Credentials are masked in every log line from the moment they are known.
void registerCredentials(const AccountInfo& a) {
  // "offline" is the placeholder offlineLogin stores, not a credential; registering it would mask
  // that plain word in the log.
  if (!a.Token.empty() && a.Token != "offline") registerSecret(a.Token);
  if (!a.RefreshToken.empty()) registerSecret(a.RefreshToken);
}

// A missing or null key succeeds and leaves out at its default; only a value of the wrong type
// fails. A type that is neither string nor bool is read as an integer, so "expiresAt": 1.5 is
// refused.
template <class T>
bool readField(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else {
    if (!it->is_number_integer()) return false;
  }
  out = it->template get<T>();
  return true;
}

}  // namespace

// These names are what the "mode" field holds on disk, so they must stay in step with
// accountModeFrom.
const char* accountModeName(AccountMode m) {
  switch (m) {
    case AccountMode::Offline: return "offline";
    case AccountMode::Online: return "online";
    case AccountMode::Microsoft: return "microsoft";
    case AccountMode::Yggdrasil: return "yggdrasil";
  }
  return "offline";
}

// An unknown or empty name becomes Offline, which is also how a record without a "mode" key loads.
AccountMode accountModeFrom(std::string_view name) {
  if (name == "online") return AccountMode::Online;
  if (name == "microsoft") return AccountMode::Microsoft;
  if (name == "yggdrasil") return AccountMode::Yggdrasil;
  return AccountMode::Offline;
}

// Optional fields are written only when set, and accountFromJson gives them back as defaults. The
// result carries both credentials as they stand in the record, so pages get accountPageForm and
// files get protectedForm first. listCurrentLocked compares records through this form: a field
// left out here would not count as a change.
Json accountToJson(const AccountInfo& a) {
  Json j{{"name", a.Name}, {"uuid", a.UUID}, {"token", a.Token}, {"online", a.Online}};
  if (!a.Email.empty()) j["email"] = a.Email;
  if (!a.RegTime.empty()) j["regTime"] = a.RegTime;
  if (!a.Server.empty()) j["server"] = a.Server;
  j["mode"] = accountModeName(a.Mode);
  if (!a.RefreshToken.empty()) j["refreshToken"] = a.RefreshToken;
  if (!a.XUID.empty()) j["xuid"] = a.XUID;
  if (a.ExpiresAt != 0) j["expiresAt"] = a.ExpiresAt;
  if (!a.GamerTag.empty()) j["gamerTag"] = a.GamerTag;
  if (a.JavaOwned) j["javaOwned"] = true;
  return j;
}

Json noticeToJson(const NoticeInfo& n) {
  return Json{
      {"notice", n.Notice}, {"version", n.Version}, {"source", n.Source}, {"ts", n.Timestamp}, {"online", n.Online}};
}

// Works on a copy. The page still sees a "token" key, now empty, while "refreshToken" disappears
// because accountToJson omits it when empty.
Json accountPageForm(const AccountInfo& a) {
  AccountInfo page = a;
  page.Token.clear();
  page.RefreshToken.clear();
  return accountToJson(page);
}

// One field of the wrong type refuses the whole record. An empty name is accepted here;
// readAccountsFile checks for that itself.
Result<AccountInfo> accountFromJson(const Json& j) {
  if (!j.is_object()) return err("account: not an object");
  AccountInfo a;
  std::string mode;
  bool ok = readField(j, "name", a.Name) && readField(j, "uuid", a.UUID) && readField(j, "token", a.Token) &&
            readField(j, "online", a.Online) && readField(j, "email", a.Email) && readField(j, "regTime", a.RegTime) &&
            readField(j, "server", a.Server) && readField(j, "mode", mode) &&
            readField(j, "refreshToken", a.RefreshToken) && readField(j, "xuid", a.XUID) &&
            readField(j, "expiresAt", a.ExpiresAt) && readField(j, "gamerTag", a.GamerTag) &&
            readField(j, "javaOwned", a.JavaOwned);
  if (!ok) return err("account: a field has the wrong type");
  a.Mode = accountModeFrom(mode);
  return a;
}

// Dashes go first, so dashed and undashed input reach formatUUID in the same form.
std::string normalizeUUID(const std::string& text) { return formatUUID(replaceAll(text, "-", "")); }

namespace {

// A record as a file holds it: a credential that cannot be protected fails
// the write rather than being written in clear.
Result<AccountInfo> protectedForm(const std::string& dataDir, AccountInfo a) {
  // The record came in by value, so the caller's copy keeps its usable credentials. Empty ones and
  // the offline placeholder are stored as they are.
  for (std::string* secret : {&a.Token, &a.RefreshToken}) {
    if (secret->empty() || *secret == "offline") continue;
    auto prot = protectSecret(dataDir, *secret);
    if (!prot.ok()) return prot.error();
    *secret = prot.value();
  }
  return a;
}

// An unreadable credential is dropped; the player signs in again.
void unprotectIn(const std::string& dataDir, AccountInfo& a) {
  // Each credential is treated on its own: losing one clears only that one, and the rest of the
  // record stays.
  for (std::string* secret : {&a.Token, &a.RefreshToken}) {
    auto plain = unprotectSecret(dataDir, *secret);
    *secret = plain.ok() ? plain.value() : std::string();
  }
}

Result<Json> readJsonFile(const std::string& path) {
  auto text = readFile(path);
  if (!text.ok()) return text.error();
  return parseJson(text.value());
}

}  // namespace

// Credentials are protected before the file is touched, so a failure there leaves the earlier file
// as it was. Mode 0600 lets only the owner read or write it.
Status writeAccountFile(const std::string& dataDir, const std::string& path, const AccountInfo& a) {
  if (Status st = makeDirs(dataDir); !st.ok()) return st;
  auto stored = protectedForm(dataDir, a);
  if (!stored.ok()) return stored.error();
  return writeFileDurable(path, dumpIndented(accountToJson(*stored)), 0600);
}

// A credential that cannot be recovered is not an error here: the record comes back with that
// field empty.
Result<AccountInfo> readAccountFile(const std::string& dataDir, const std::string& path) {
  auto j = readJsonFile(path);
  if (!j.ok()) return j.error();
  auto a = accountFromJson(j.value());
  if (!a.ok()) return a;
  unprotectIn(dataDir, *a);
  return a;
}

// One entry whose credentials cannot be protected fails the whole write, before the file is
// touched.
Status writeAccountsFile(const std::string& dataDir, const std::string& path, const std::vector<AccountEntry>& list) {
  if (Status st = makeDirs(dataDir); !st.ok()) return st;
  Json entries = Json::array();
  for (const AccountEntry& e : list) {
    auto stored = protectedForm(dataDir, e.info);
    if (!stored.ok()) return stored.error();
    Json j{{"id", e.id}};
    // accountToJson has no "id" key, so merging its fields in leaves the id set above intact.
    j.update(accountToJson(*stored));
    entries.push_back(std::move(j));
  }
  return writeFileDurable(path, dumpIndented(Json{{"accounts", entries}}), 0600);
}

// Only a problem with the file as a whole is an error; a bad entry is skipped and the others still
// load.
Result<std::vector<AccountEntry>> readAccountsFile(const std::string& dataDir, const std::string& path) {
  auto j = readJsonFile(path);
  if (!j.ok()) return j.error();
  const Json* list = j->is_object() ? jFindCI(*j, "accounts") : nullptr;
  if (!list || !list->is_array()) return err("没有账户列表");
  std::vector<AccountEntry> out;
  for (const Json& e : *list) {
    std::string id = e.is_object() ? jStr(e, "id") : "";
    auto a = accountFromJson(e);
    if (id.empty() || id.size() > kMaxIdBytes || !a.ok() || a->Name.empty()) continue;
    // The first of two duplicates wins. Two offline entries named Steve with different ids share
    // the identity "offline:Steve", so the second is dropped. Identity uses no credentials, which
    // lets this test run before they are unprotected.
    bool seen = std::any_of(out.begin(), out.end(), [&](const AccountEntry& x) {
      return x.id == id || accountIdentity(x.info) == accountIdentity(*a);
    });
    if (seen) continue;
    unprotectIn(dataDir, *a);
    out.push_back(AccountEntry{id, std::move(*a)});
  }
  return out;
}

// Decides whether two records are the same account. Tokens are left out, so a renewed token still
// finds its old entry. Online and Microsoft records fall back to the name when they lack a UUID or
// XUID.
std::string accountIdentity(const AccountInfo& a) {
  switch (a.Mode) {
    case AccountMode::Offline: return "offline:" + a.Name;
    case AccountMode::Online: return "online:" + accountBase(a.Server) + "|" + (a.UUID.empty() ? a.Name : a.UUID);
    case AccountMode::Microsoft: return "microsoft:" + (a.XUID.empty() ? a.Name : a.XUID);
    case AccountMode::Yggdrasil: return "yggdrasil:" + a.Server + "|" + a.UUID;
  }
  return "";
}

// Names the fields it passes on instead of clearing secret ones, so a field added to AccountInfo
// stays off this list until it is added here.
Json accountListForm(const AccountEntry& e) {
  const AccountInfo& a = e.info;
  return Json{{"id", e.id},         {"mode", accountModeName(a.Mode)},
              {"name", a.Name},     {"uuid", a.UUID},
              {"server", a.Server}, {"online", a.Online}};
}

// ---- the store ----

namespace {

// The name is the sign-in mark: a default AccountInfo, as logout stores, counts as signed out.
bool signedIn(const AccountInfo& a) { return !a.Name.empty(); }

std::string newAccountId() {
  if (auto bytes = randomBytes(8); bytes.ok())
    return hexLower(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
  // No random source: still unique within this list.
  static std::atomic<uint64_t> n{0};
  // The counter tells apart two ids made within the same millisecond.
  return strf("a%llx%llx", static_cast<unsigned long long>(nowMs()), static_cast<unsigned long long>(++n));
}

// What a change announces once the lock is released.
struct Announce {
  // Holds finished JSON, so send() reads nothing from the store. A part left unset is not sent.
  std::optional<Json> account, accounts;
  std::string logLine;
  void send() const {
    // The line can contain a player name, so it is passed as an argument and a percent sign in it
    // is not taken as a format.
    if (!logLine.empty()) logf("%s", logLine.c_str());
    if (account) broadcast("account", *account);
    if (accounts) broadcast("accounts", *accounts);
  }
};

}  // namespace

// Returns a copy, credentials included, that stays valid while other threads change the store.
AccountInfo AccountStore::get() const {
  std::lock_guard lk(mu_);
  return a_;
}

std::string AccountStore::currentId() const {
  std::lock_guard lk(mu_);
  return currentId_;
}

std::optional<AccountInfo> AccountStore::entry(const std::string& id) const {
  std::lock_guard lk(mu_);
  for (const AccountEntry& e : list_)
    if (e.id == id) return e.info;
  return std::nullopt;
}

std::vector<AccountEntry> AccountStore::entries() const {
  std::lock_guard lk(mu_);
  return list_;
}

// Methods ending in Locked expect mu_ to be held already; this one takes it for them.
Json AccountStore::listReply() const {
  std::lock_guard lk(mu_);
  return listPageLocked();
}

Json AccountStore::pageLocked() const { return accountPageForm(a_); }

Json AccountStore::listPageLocked() const {
  Json list = Json::array();
  for (const AccountEntry& e : list_) list.push_back(accountListForm(e));
  // "current" is empty when nobody is signed in.
  return Json{{"ok", true}, {"accounts", list}, {"current", currentId_}};
}

// Brings the list into line with a_ and points currentId_ at its entry, adding one if the identity
// is new. The return value says whether the list changed, which load uses to decide on a save.
bool AccountStore::listCurrentLocked() {
  if (!signedIn(a_)) {
    currentId_.clear();
    return false;
  }
  std::string key = accountIdentity(a_);
  for (AccountEntry& e : list_) {
    if (accountIdentity(e.info) != key) continue;
    // Compared before the assignment below, which would make the two equal.
    bool same = accountToJson(e.info) == accountToJson(a_);
    e.info = a_;
    currentId_ = e.id;
    return !same;
  }
  if (list_.size() >= kMaxAccounts) {
    // New entries go to the back, so the first match is the oldest. currentId_ still names the
    // previous account here: with 64 entries and that one in front, the second is removed and the
    // new one brings the list back to 64.
    auto old = std::find_if(list_.begin(), list_.end(), [&](const AccountEntry& e) { return e.id != currentId_; });
    if (old != list_.end()) {
      logf("账户已达 %zu 个，最早的账户 %s 已移出列表", kMaxAccounts, old->info.Name.c_str());
      list_.erase(old);
    }
  }
  list_.push_back(AccountEntry{newAccountId(), a_});
  currentId_ = list_.back().id;
  return true;
}

// A failed write does not undo the change in memory.
void AccountStore::saveLocked(App& app, bool record, bool list) {
  if (record) (void)writeAccountFile(app.DataDir, app.accountFile(), a_);
  if (list) {
    Status st = writeAccountsFile(app.DataDir, app.accountsFile(), list_);
    if (!st.ok()) logRepeated("accounts-save", "账户列表 accounts.json 保存失败：%s", st.msg().c_str());
  }
}

void AccountStore::replace(App& app, const AccountInfo& a, const std::string& logLine) {
  replaceIf(
      app, a, [](const AccountInfo&) { return true; }, logLine);
}

// stillWanted sees the present record under the same lock as the replacement, so nothing can
// change between check and swap. It runs with mu_ held and should not call back into the store. On
// refusal nothing is changed, saved or announced.
bool AccountStore::replaceIf(App& app, const AccountInfo& a, const std::function<bool(const AccountInfo&)>& stillWanted,
                             const std::string& logLine) {
  registerCredentials(a);
  Announce out;
  {
    std::lock_guard lk(mu_);
    if (!stillWanted(a_)) return false;
    // A sign-out forgets the account it ends; a sign-in lists its own.
    if (!signedIn(a)) std::erase_if(list_, [&](const AccountEntry& e) { return e.id == currentId_; });
    a_ = a;
    // The order matters: the sign-out step above needs the old currentId_, which this call clears
    // or moves, and the call itself reads the new a_.
    listCurrentLocked();
    saveLocked(app, true, true);
    out.account = pageLocked();
    out.accounts = listPageLocked();
  }
  out.logLine = logLine;
  out.send();
  return true;
}

// fn edits a copy, so returning false leaves the store untouched whatever it has altered. Only the
// account is broadcast, not the list.
bool AccountStore::updateIf(App& app, const std::function<bool(AccountInfo&)>& fn, bool save) {
  Announce out;
  {
    std::lock_guard lk(mu_);
    AccountInfo changed = a_;
    if (!fn(changed)) return false;
    a_ = changed;
    registerCredentials(a_);
    // Matched by id rather than identity, so an edit of the name or UUID stays in its own entry.
    // When signed out currentId_ is empty and matches no entry.
    for (AccountEntry& e : list_)
      if (e.id == currentId_) e.info = a_;
    if (save) saveLocked(app, true, true);
    out.account = pageLocked();
  }
  out.send();
  return true;
}

// Edits the record in place, with no way to refuse and no broadcast.
void AccountStore::update(App& app, const std::function<void(AccountInfo&)>& fn, bool save) {
  std::lock_guard lk(mu_);
  fn(a_);
  registerCredentials(a_);
  for (AccountEntry& e : list_)
    if (e.id == currentId_) e.info = a_;
  if (save) saveLocked(app, true, true);
}

// Edits a list entry by id, current or not. An unknown id or a refusal by fn returns false with
// nothing changed.
bool AccountStore::putIf(App& app, const std::string& id, const std::function<bool(AccountInfo&)>& fn,
                         const std::string& logLine) {
  Announce out;
  {
    std::lock_guard lk(mu_);
    auto it = std::find_if(list_.begin(), list_.end(), [&](const AccountEntry& e) { return e.id == id; });
    if (it == list_.end()) return false;
    AccountInfo changed = it->info;
    if (!fn(changed)) return false;
    registerCredentials(changed);
    it->info = changed;
    bool current = id == currentId_;
    // The current account exists twice, in a_ and in the list, and both copies must stay equal.
    // Its own file is rewritten only in this case.
    if (current) a_ = changed;
    saveLocked(app, current, true);
    if (current) out.account = pageLocked();
    out.accounts = listPageLocked();
  }
  out.logLine = logLine;
  out.send();
  return true;
}

// Here stillWanted is given the entry about to become current, not the account in use now.
bool AccountStore::makeCurrent(App& app, const std::string& id,
                               const std::function<bool(const AccountInfo&)>& stillWanted, const std::string& logLine) {
  Announce out;
  {
    std::lock_guard lk(mu_);
    auto it = std::find_if(list_.begin(), list_.end(), [&](const AccountEntry& e) { return e.id == id; });
    if (it == list_.end() || !stillWanted(it->info)) return false;
    a_ = it->info;
    currentId_ = id;
    // The list holds this record already: only the current one is written.
    saveLocked(app, true, false);
    out.account = pageLocked();
    out.accounts = listPageLocked();
  }
  out.logLine = logLine;
  out.send();
  return true;
}

// The current account is refused; replaceIf removes that one on sign-out. The removed record is
// returned whole, so the caller still has its credentials once the entry is gone.
std::optional<AccountInfo> AccountStore::forget(App& app, const std::string& id) {
  std::optional<AccountInfo> gone;
  Announce out;
  {
    std::lock_guard lk(mu_);
    if (id == currentId_) return std::nullopt;
    auto it = std::find_if(list_.begin(), list_.end(), [&](const AccountEntry& e) { return e.id == id; });
    if (it == list_.end()) return std::nullopt;
    gone = it->info;
    list_.erase(it);
    saveLocked(app, false, true);
    out.accounts = listPageLocked();
  }
  out.send();
  return gone;
}

NoticeInfo AccountStore::notice() const {
  std::lock_guard lk(mu_);
  return notice_;
}

// The notice lives only in memory: setting it neither saves nor broadcasts.
void AccountStore::setNotice(const NoticeInfo& n) {
  std::lock_guard lk(mu_);
  notice_ = n;
}

// A missing list file simply means an empty list, while an unreadable one is logged and, if it is
// a regular file, moved aside. The files are read before the lock is taken.
void AccountStore::load(App& app) {
  auto a = readAccountFile(app.DataDir, app.accountFile());
  const std::string path = app.accountsFile();
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and is reported as
  // unreadable, not taken for a missing list.
  bool present = fs::exists(fs::symlink_status(path, ec));
  auto list =
      present ? readAccountsFile(app.DataDir, path) : Result<std::vector<AccountEntry>>(std::vector<AccountEntry>{});
  if (!list.ok()) {
    // Kept aside rather than overwritten by the next save; a folder in its
    // place is left alone (the list then lives only in memory).
    std::string aside = path + ".damaged";
    // The comma expression renames first, then yields true only if ec reports no error.
    bool keptAside = isRegularFile(path) && (fs::rename(path, aside, ec), !ec);
    logf("账户列表 accounts.json 无法读取（%s），列表从空开始%s", list.msg().c_str(),
         keptAside ? "；原文件已另存为 accounts.json.damaged" : "");
  }
  std::lock_guard lk(mu_);
  // An unreadable account.json means starting signed out; the list is still kept.
  a_ = a.ok() ? a.value() : AccountInfo{};
  list_ = list.ok() ? std::move(*list) : std::vector<AccountEntry>{};
  currentId_.clear();
  // account.json holds the current record as it last was: its entry follows it.
  bool changed = listCurrentLocked();
  // Credentials read from disk become known here, so those of unused accounts are registered as
  // well.
  for (const AccountEntry& e : list_) registerCredentials(e.info);
  registerCredentials(a_);
  // After an unreadable list nothing is written yet; the next saved change creates the new file.
  if (changed && list.ok()) saveLocked(app, false, true);
}

AccountInfo currentAccount(App& app) { return app.part<AccountStore>().get(); }

void loadAccount(App& app) { app.part<AccountStore>().load(app); }

void saveAccount(App& app) {
  app.part<AccountStore>().update(app, [](AccountInfo&) {});
}

Result<AccountInfo> offlineLogin(App& app, const std::string& rawName) {
  std::string name = trim(rawName);
  if (name.empty()) return badRequest("请输入玩家名");
  // size() counts bytes after trimming, so names of 3 to 16 bytes pass these two checks.
  if (name.size() > 16) return badRequest("玩家名不能超过 16 个字符");
  if (name.size() < 3) return badRequest("玩家名至少 3 个字符");
  // The sanitizer serves as a test: a name it would alter is refused, not silently changed.
  if (sanitizePlayerName(name) != name) return badRequest("玩家名只能包含字母、数字和下划线（不允许空格或中文）");
  AccountInfo a;
  a.Name = name;
  a.UUID = offlineUUID(name);
  a.Token = "offline";
  a.Online = false;
  a.Mode = AccountMode::Offline;
  app.part<AccountStore>().replace(app, a, "离线账户已启用：" + name);
  return a;
}

void logout(App& app) {
  // Signed out here first, whatever the server then says or how long it
  // takes to say it.
  AccountInfo before;
  // The old record is captured inside the check, under the store's lock, so before is exactly the
  // account that gets replaced. A separate read beforehand could miss a change in between.
  app.part<AccountStore>().replaceIf(
      app, AccountInfo{},
      [&](const AccountInfo& now) {
        before = now;
        return true;
      },
      "已退出登录");
  // The store no longer holds the credentials at this point; the server sign-out works from the
  // copy in before. Every mode other than Yggdrasil takes the second branch.
  if (before.Mode == AccountMode::Yggdrasil)
    yggSignOut(before);
  else
    signOutOnServer(app, before);
}
