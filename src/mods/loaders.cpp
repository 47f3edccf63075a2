#include "mods/loaders.h"

#include <future>

#include "app/app.h"
#include "app/log.h"
#include "app/task.h"
#include "base/files.h"
#include "base/strings.h"
#include "loaders/forgeinstall.h"
#include "loaders/forgelist.h"
#include "net/http.h"
#include "net/reach.h"
#include "net/sources.h"
#include "versions/descriptor.h"
#include "versions/installed.h"

// Callers append "/<mc>" for the list and "/<mc>/<loader>/profile/json" for one profile.
std::string loaderBase(const std::string& kind) {
  if (kind == "quilt") return serviceURLs().quiltMeta + "/v3/versions/loader";
  return serviceURLs().fabricMeta + "/v2/versions/loader";
}

// "26.3", "fabric" and "1.0" give "26.3-fabric-1.0". hasFabricLoader searches for this form, so
// the two must change together.
std::string loaderVersionName(const std::string& mc, const std::string& kind, const std::string& loader) {
  return mc + "-" + kind + "-" + loader;
}

namespace {

bool knownKind(const std::string& kind) { return kind == "fabric" || kind == "quilt"; }

}  // namespace

Result<std::vector<LoaderMetaEntry>> loaderList(const std::string& kind, const std::string& mcIn) {
  // Checked first because loaderBase would answer an unknown kind with the Fabric service.
  if (!knownKind(kind)) return badRequest("不支持的加载器类型：" + kind);
  std::string mc = trim(mcIn);
  if (mc.empty()) return badRequest("缺少 MC 版本");
  Json j;
  if (Status st = httpGetJSON(loaderBase(kind) + "/" + mc, j); !st.ok()) return st.error();
  return decodeLoaderList(j);
}

Json loaderListReply(const std::string& kind, const std::string& mc) {
  Json rows = Json::array();
  if (isForgeKind(kind)) {
    auto builds = forgeBuilds(kind, mc);
    if (!builds.ok()) return Json{{"ok", false}, {"msg", builds.msg()}};
    for (const auto& b : *builds) rows.push_back(Json{{"version", b.Version}, {"stable", b.Stable}});
    return Json{{"ok", true}, {"list", rows}};
  }
  auto list = loaderList(kind, mc);
  if (!list.ok()) return Json{{"ok", false}, {"msg", list.msg()}};
  for (const auto& e : *list) rows.push_back(Json{{"version", e.Loader.Version}, {"stable", e.Loader.Stable}});
  return Json{{"ok", true}, {"list", rows}};
}

Json allLoaderLists(const std::string& mc) {
  // Each kind asks its own service: fetched side by side, the reply takes as
  // long as the slowest one.
  static const char* const kKinds[] = {"fabric", "quilt", "forge", "neoforge"};
  std::vector<std::future<Json>> pending;
  for (const char* kind : kKinds) pending.push_back(std::async(std::launch::async, loaderListReply, kind, mc));
  Json reply{{"ok", true}};
  for (size_t i = 0; i < pending.size(); i++) reply[kKinds[i]] = pending[i].get();
  return reply;
}

Status installLoader(App& app, Task& task, const std::string& kind, const std::string& mc, const std::string& loader) {
  // The game version must be there to inherit from.
  if (auto vanilla = readVersionJSON(app, mc); !vanilla.ok())
    return err(strf("请先安装原版版本 %s：%s", mc.c_str(), vanilla.msg().c_str()));

  // The profile, as the meta service hands it out.
  std::string profileURL = loaderBase(kind) + "/" + mc + "/" + loader + "/profile/json";
  Json profile;
  if (Status st = httpGetJSON(profileURL, profile); !st.ok()) return err("获取加载器配置失败：" + st.msg());
  auto detail = decodeVersionDetail(profile);
  if (!detail.ok()) return err("获取加载器配置失败：" + detail.msg());

  // Stored under its own name; a profile that names itself keeps that id inside.
  std::string name = loaderVersionName(mc, kind, loader);
  if (!validVersionId(name)) return badRequest("非法的版本名：" + name);
  if (detail->ID.empty()) detail->ID = name;
  detail->InheritsFrom = mc;
  if (Status st = makeDirs(app.versionDir(name)); !st.ok()) return st;
  if (Status st = writeFileAtomic(app.versionJSONPath(name), versionDetailToJson(*detail).dump(2)); !st.ok()) return st;

  // Libraries into the shared library folder.
  task.setStage("下载加载器依赖库");
  auto jobs = loaderLibraryJobs(*detail, librariesDir(app));
  // Counted in files on both sides, so the percentage means something.
  std::vector<char> wasMissing(jobs.size());
  int64_t missing = 0;
  for (size_t i = 0; i < jobs.size(); i++) missing += wasMissing[i] = !existsFile(jobs[i].dest);
  task.progress.addTotal(missing);
  const Settings s = app.settings.get();
  // The profile names the repositories: outside content.
  const AddressPolicy reach = AddressPolicy::outside();
  downloadMany(s.Threads, jobs.size(), [&](size_t i) {
    if (task.Cancelled()) return;
    const LoaderLibJob& job = jobs[i];
    std::string file = fs::path(job.dest).filename().string();
    task.progress.setCurrent(file);
    task.progress.addFile();
    auto got = httpDownloadTo(rewriteLibURL(job.url, s.Mirror), job.dest, Expect{job.sha1, 0}, nullptr, &reach);
    if (!got.ok()) {
      pushErr(strf("加载器库 %s 失败：%s", file.c_str(), got.msg().c_str()));
    } else if (wasMissing[i]) {
      // Files already present were not counted in Total either.
      task.progress.addDone(1);
    }
    task.progress.finishFile();
  });
  if (task.Cancelled()) return err("任务已取消");
  logf("已安装 %s 加载器 %s（依附 %s）", kind.c_str(), loader.c_str(), mc.c_str());
  return {};
}

Result<Json> startLoaderInstall(App& app, const std::string& kind, const std::string& mc, const std::string& loader) {
  if (kind.empty() || mc.empty() || loader.empty()) return badRequest("参数不完整");
  if (!knownKind(kind) && !isForgeKind(kind)) return badRequest("该加载器暂未接入");
  std::string title = "安装 " + kind + " 加载器 " + loader;
  return startTask(app.tasks, "loader", title,
                   [&app, kind, mc, loader](Task& t) {
                     // Forge and NeoForge come through their own installers.
                     Status st = isForgeKind(kind) ? installForge(app, t, kind, mc, loader)
                                                   : installLoader(app, t, kind, mc, loader);
                     if (!st.ok()) logf("%s失败：%s", t.Title.c_str(), st.msg().c_str());
                     return st;
                   },
                   {.finalBroadcast = true});
}
