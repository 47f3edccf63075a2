/*
 * Checks that a fixed set of component libraries is present in a folder and can be loaded, then
 * reports the outcome as JSON. libsReply calls checkLibs, which looks up each component with
 * checkLibExists and tries to load just the files that were found.
 */
#include "diag/libs.h"

#include "base/files.h"
#include "base/strings.h"
#include "platform/dynlib.h"
#include "platform/os.h"

const std::vector<std::string>& componentNames() {
  static const std::vector<std::string> names{"core", "hash", "log", "net", "cfg"};
  return names;
}

std::string libsDir() { return joinPath(exeDir(), "libs"); }

LibInfo checkLibExists(const std::string& dir, const std::string& name, const HostProfile& host) {
  LibInfo info;
  info.Name = name;
  info.File = strf(host.componentLibFmt.c_str(), name.c_str());
  info.Path = joinPath(dir, info.File);
  std::error_code ec;
  auto size = fs::file_size(info.Path, ec);
  // A missing or unreadable file is an ordinary result: Size keeps its -1 and OK stays false.
  if (ec) {
    info.Msg = "未找到";
    return info;
  }
  info.Size = static_cast<int64_t>(size);
  info.OK = true;
  info.Msg = "存在";
  return info;
}

std::vector<LibInfo> checkLibs(const std::string& dir) {
  std::vector<LibInfo> out;
  for (const auto& name : componentNames()) {
    LibInfo info = checkLibExists(dir, name);
    if (info.OK) {
      std::string e = testLoadLibrary(info.Path);
      info.OK = e.empty();
      info.Msg = e.empty() ? "加载正常" : "加载失败: " + e;
    }
    out.push_back(info);
  }
  return out;
}

Json libsReply(const std::string& dir) {
  Json list = Json::array();
  // One library that fails makes "all" false, while "ok" stays true because the check itself ran.
  bool all = true;
  for (const auto& l : checkLibs(dir)) {
    all = all && l.OK;
    list.push_back(
        Json{{"name", l.Name}, {"file", l.File}, {"path", l.Path}, {"size", l.Size}, {"ok", l.OK}, {"msg", l.Msg}});
  }
  return Json{{"ok", true}, {"all", all}, {"libs", list}, {"dir", dir}};
}
