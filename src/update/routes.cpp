#include "update/routes.h"

#include "app/log.h"
#include "update/apply.h"
#include "update/check.h"

void handleUpdateCheck(App& app, const HttpRequest&, HttpResponse& res) {
  // Runs to completion before the reply; a failed check still answers 200, its message going out
  // in the "update" event.
  checkUpdate(app);
  writeJSON(res, 200, Json{{"ok", true}, {"state", updateState(app)}});
}

void handleUpdateApply(App& app, const HttpRequest& req, HttpResponse& res) {
  std::string url = RequestBody(req).str("url");
  if (url.empty()) return writeError(res, badRequest("缺少 defupdate 地址"));
  // Any client may ask again and again, with any address: these two lines
  // are held to one each in a while.
  logRepeated("update-apply", "增量升级开始：%s", url.c_str());
  Status st = applyDefUpdate(app, url);
  if (!st) {
    logRepeated("update-apply-failed", "增量升级失败：%s", st.msg().c_str());
    return writeError(res, err(st.msg()));
  }
  logf("增量升级完成，重启程序后生效");
  writeJSON(res, 200, Json{{"ok", true}, {"msg", "升级完成，重启后生效"}});
}
