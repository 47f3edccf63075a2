#include "java/routes.h"

#include "base/strings.h"

#include "java/download.h"
#include "java/java.h"
#include "java/memory.h"
#include "mods/resources.h"
#include "versions/descriptor.h"
#include "versions/installed.h"

namespace {

std::string bodyString(const HttpRequest& req, const char* key) {
  Json body = req.jsonBody();
  if (body.is_discarded() || !body.is_object()) return {};
  const Json* v = jFindCI(body, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Claims the one task slot and runs the download on its own thread.
void startDownload(App& app, HttpResponse& res, const std::string& title, const std::string& component, int major,
                   Json reply) {
  auto claimed = app.tasks.claim("java", title);
  if (!claimed.ok()) return writeFail(res, 409, claimed.msg());
  TaskPtr task = *claimed;
  runTask(task, TaskSpec{"java", title, false,
                         [&app, component, major](Task& t) { return downloadJavaRuntime(app, t, component, major); },
                         nullptr, false});
  reply["task"] = task->snapshot();
  writeJSON(res, 200, reply);
}

}  // namespace

void handleJava(App& app, const HttpRequest&, HttpResponse& res) {
  writeJSON(res, 200, Json{{"ok", true}, {"list", javaListJson(javaList(app))}});
}

void handleJavaScan(App& app, const HttpRequest&, HttpResponse& res) {
  clearJavaCache(app);
  writeJSON(res, 200, Json{{"ok", true}, {"list", javaListJson(scanJava(app))}});
}

void handleJavaSet(App& app, const HttpRequest& req, HttpResponse& res) {
  std::string path = bodyString(req, "path");
  app.settings.update([&](Settings& s) { s.JavaPath = path; });
  writeJSON(res, 200, Json{{"ok", true}});
}

void handleJavaDownload(App& app, const HttpRequest& req, HttpResponse& res) {
  std::string component = bodyString(req, "component");
  startDownload(app, res, "下载 Java 运行时 " + component, component, componentMajor(component), Json{{"ok", true}});
}

void handleJavaDownloadForVersion(App& app, const HttpRequest& req, HttpResponse& res) {
  auto detail = readVersionJSON(app, bodyString(req, "version"));
  if (!detail.ok() || detail->JavaVersion.Component.empty())
    return writeFail(res, 400, "该版本未声明 Java 运行时组件，请手动选择 Java");
  std::string component = detail->JavaVersion.Component;
  int major = static_cast<int>(detail->JavaVersion.MajorVersion);
  startDownload(app, res, strf("下载 Java %d 运行时", major), component, major,
                Json{{"ok", true}, {"component", component}, {"major", major}});
}

void handleMemoryRecommend(App&, const HttpRequest&, HttpResponse& res) {
  Json reply{{"ok", true}};
  reply.update(memoryRecommend());
  writeJSON(res, 200, reply);
}

void handleJvmTune(App& app, const HttpRequest&, HttpResponse& res) {
  int mods = 0;
  for (const auto& f : listResourceFiles(app, "mods"))
    if (f.Enabled) mods++;
  writeJSON(res, 200, Json{{"ok", true}, {"result", jvmRecommend(mods)}});
}
