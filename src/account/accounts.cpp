#include "account/accounts.h"

#include "account/accountserver.h"
#include "account/microsoft.h"
#include "account/yggdrasil.h"
#include "app/app.h"
#include "app/log.h"
#include "base/strings.h"

namespace {

AccountStore& store(App& app) { return app.part<AccountStore>(); }

// The kind as the log names it.
const char* kindText(AccountMode m) {
  switch (m) {
    case AccountMode::Online: return "在线账户";
    case AccountMode::Microsoft: return "微软账户";
    case AccountMode::Yggdrasil: return "外置登录";
    default: return "离线账户";
  }
}

const Instance* currentInstance(const Settings& s) {
  for (const Instance& i : s.Instances)
    if (i.name == s.CurrentInstance) return &i;
  return nullptr;
}

}  // namespace

Status renewAccount(App& app, const std::string& id) {
  auto a = store(app).entry(id);
  if (!a) return notFound("账户不存在");
  switch (a->Mode) {
    case AccountMode::Microsoft: return msRenewIfNeeded(app, id);
    case AccountMode::Yggdrasil: return yggRenewIfNeeded(app, id);
    default: return {};
  }
}

Result<AccountInfo> switchAccount(App& app, const std::string& id) {
  if (trim(id).empty()) return badRequest("请指定账户");
  if (Status st = renewAccount(app, id); !st.ok()) return st.error();
  auto a = store(app).entry(id);
  if (!a) return notFound("账户不存在");
  std::string line = "已切换账户：" + a->Name + "（" + kindText(a->Mode) + "）";
  if (!store(app).makeCurrent(
          app, id, [](const AccountInfo&) { return true; }, line))
    return notFound("账户不存在");
  return *store(app).entry(id);
}

Status removeAccount(App& app, const std::string& id) {
  if (trim(id).empty()) return badRequest("请指定账户");
  AccountStore& s = store(app);
  if (!s.entry(id)) return notFound("账户不存在");
  if (s.currentId() == id) {
    logout(app);
  } else if (auto gone = s.forget(app, id)) {
    logf("已移除账户：%s", gone->Name.c_str());
    if (gone->Mode == AccountMode::Yggdrasil)
      yggSignOut(*gone);
    else
      signOutOnServer(app, *gone);
  }
  app.settings.update([&](Settings& st) {
    for (Instance& i : st.Instances)
      if (i.account == id) i.account.clear();
  });
  return {};
}

std::string playingAccountId(App& app, const Settings& s, bool* byInstance) {
  if (byInstance) *byInstance = false;
  const Instance* inst = currentInstance(s);
  if (inst && !inst->account.empty() && store(app).entry(inst->account)) {
    if (byInstance) *byInstance = true;
    return inst->account;
  }
  return store(app).currentId();
}

Result<AccountInfo> accountForLaunch(App& app) {
  Settings s = app.settings.get();
  const Instance* inst = currentInstance(s);
  std::string id = playingAccountId(app, s);
  if (inst && !inst->account.empty() && id != inst->account)
    logf("实例 %s 指定的账户已不在列表中，改用当前账户", inst->name.c_str());
  if (id.empty()) return currentAccount(app);
  if (Status st = renewAccount(app, id); !st.ok()) return st.error();
  auto a = store(app).entry(id);
  // Signed out meanwhile: whoever is current now plays.
  return a ? *a : currentAccount(app);
}

Json accountsState(App& app, const Settings& s) {
  Json reply = store(app).listReply();
  bool byInstance = false;
  std::string id = playingAccountId(app, s, &byInstance);
  Json play = nullptr;
  if (auto a = id.empty() ? std::nullopt : store(app).entry(id))
    play = Json{{"id", id},
                {"name", a->Name},
                {"mode", accountModeName(a->Mode)},
                {"server", a->Server},
                {"javaOwned", a->JavaOwned},
                {"byInstance", byInstance}};
  return Json{{"list", reply["accounts"]}, {"current", reply["current"]}, {"play", play}};
}
