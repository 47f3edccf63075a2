#include "account/account.h"

#include "account/accountserver.h"
#include "account/player.h"
#include "app/app.h"
#include "app/log.h"
#include "base/files.h"
#include "base/strings.h"
#include "platform/durable.h"
#include "platform/protect.h"

namespace {

// Credentials are masked in every log line from the moment they are known.
void registerCredentials(const AccountInfo& a) {
  if (!a.Token.empty() && a.Token != "offline") registerSecret(a.Token);
  if (!a.RefreshToken.empty()) registerSecret(a.RefreshToken);
}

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

const char* accountModeName(AccountMode m) {
  switch (m) {
    case AccountMode::Offline: return "offline";
    case AccountMode::Online: return "online";
    case AccountMode::Microsoft: return "microsoft";
  }
  return "offline";
}

AccountMode accountModeFrom(std::string_view name) {
  if (name == "online") return AccountMode::Online;
  if (name == "microsoft") return AccountMode::Microsoft;
  return AccountMode::Offline;
}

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

Json accountPageForm(const AccountInfo& a) {
  AccountInfo page = a;
  page.Token.clear();
  page.RefreshToken.clear();
  return accountToJson(page);
}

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

std::string normalizeUUID(const std::string& text) { return formatUUID(replaceAll(text, "-", "")); }

Status writeAccountFile(const std::string& dataDir, const std::string& path, const AccountInfo& a) {
  if (Status st = makeDirs(dataDir); !st.ok()) return st;
  AccountInfo stored = a;
  // A credential that cannot be protected is not written at all: never in clear.
  for (std::string* secret : {&stored.Token, &stored.RefreshToken}) {
    if (secret->empty() || *secret == "offline") continue;
    auto prot = protectSecret(dataDir, *secret);
    if (!prot.ok()) return prot.error();
    *secret = prot.value();
  }
  return writeFileDurable(path, dumpIndented(accountToJson(stored)), 0600);
}

Result<AccountInfo> readAccountFile(const std::string& dataDir, const std::string& path) {
  auto text = readFile(path);
  if (!text.ok()) return text.error();
  auto j = parseJson(text.value());
  if (!j.ok()) return j.error();
  auto a = accountFromJson(j.value());
  if (!a.ok()) return a;
  for (std::string* secret : {&a->Token, &a->RefreshToken}) {
    auto plain = unprotectSecret(dataDir, *secret);
    // An unreadable credential is dropped; the player signs in again.
    *secret = plain.ok() ? plain.value() : std::string();
  }
  return a;
}

AccountInfo AccountStore::get() const {
  std::lock_guard lk(mu_);
  return a_;
}

void AccountStore::replace(App& app, const AccountInfo& a, const std::string& logLine) {
  registerCredentials(a);
  Json page;
  {
    std::lock_guard lk(mu_);
    a_ = a;
    (void)writeAccountFile(app.DataDir, app.accountFile(), a_);
    page = accountPageForm(a_);
  }
  if (!logLine.empty()) logf("%s", logLine.c_str());
  broadcast("account", page);
}

bool AccountStore::replaceIf(App& app, const AccountInfo& a, const std::function<bool(const AccountInfo&)>& stillWanted,
                             const std::string& logLine) {
  registerCredentials(a);
  Json page;
  {
    std::lock_guard lk(mu_);
    if (!stillWanted(a_)) return false;
    a_ = a;
    (void)writeAccountFile(app.DataDir, app.accountFile(), a_);
    page = accountPageForm(a_);
  }
  if (!logLine.empty()) logf("%s", logLine.c_str());
  broadcast("account", page);
  return true;
}

bool AccountStore::updateIf(App& app, const std::function<bool(AccountInfo&)>& fn, bool save) {
  Json page;
  {
    std::lock_guard lk(mu_);
    AccountInfo changed = a_;
    if (!fn(changed)) return false;
    a_ = changed;
    registerCredentials(a_);
    if (save) (void)writeAccountFile(app.DataDir, app.accountFile(), a_);
    page = accountPageForm(a_);
  }
  broadcast("account", page);
  return true;
}

NoticeInfo AccountStore::notice() const {
  std::lock_guard lk(mu_);
  return notice_;
}

void AccountStore::setNotice(const NoticeInfo& n) {
  std::lock_guard lk(mu_);
  notice_ = n;
}

void AccountStore::update(App& app, const std::function<void(AccountInfo&)>& fn, bool save) {
  std::lock_guard lk(mu_);
  fn(a_);
  registerCredentials(a_);
  if (save) (void)writeAccountFile(app.DataDir, app.accountFile(), a_);
}

void AccountStore::load(App& app) {
  auto a = readAccountFile(app.DataDir, app.accountFile());
  std::lock_guard lk(mu_);
  a_ = a.ok() ? a.value() : AccountInfo{};
  registerCredentials(a_);
}

AccountInfo currentAccount(App& app) { return app.part<AccountStore>().get(); }

void loadAccount(App& app) { app.part<AccountStore>().load(app); }

void saveAccount(App& app) {
  app.part<AccountStore>().update(app, [](AccountInfo&) {});
}

Result<AccountInfo> offlineLogin(App& app, const std::string& rawName) {
  std::string name = trim(rawName);
  if (name.empty()) return badRequest("请输入玩家名");
  if (name.size() > 16) return badRequest("玩家名不能超过 16 个字符");
  if (name.size() < 3) return badRequest("玩家名至少 3 个字符");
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
  app.part<AccountStore>().replaceIf(
      app, AccountInfo{},
      [&](const AccountInfo& now) {
        before = now;
        return true;
      },
      "已退出登录");
  signOutOnServer(app, before);
}
