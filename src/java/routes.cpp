#include "java/routes.h"

#include "base/strings.h"

#include "java/download.h"
#include "java/java.h"
#include "java/memory.h"
#include "mods/resources.h"
#include "versions/descriptor.h"
#include "versions/installed.h"

namespace {

// A refused start, such as a failed claim of the "java" task, is answered with its error, and the
// prepared reply is dropped.
void answerDownload(HttpResponse& res, const Result<Json>& task, Json reply) {
  if (!task.ok()) return writeError(res, task.error());
  reply["task"] = *task;
  writeJSON(res, 200, reply);
}

}  // namespace

void handleJava(App& app, const HttpRequest&, HttpResponse& res) {
  writeJSON(res, 200, Json{{"ok", true}, {"list", javaListJson(javaList(app))}});
}

void handleJavaScan(App& app, const HttpRequest&, HttpResponse& res) {
  writeJSON(res, 200, Json{{"ok", true}, {"list", javaListJson(scanJava(app))}});
}

void handleJavaSet(App& app, const HttpRequest& req, HttpResponse& res) {
  std::string path = RequestBody(req).str("path");
  // Stored without a probe; ensureJavaReady and resolveJava probe it when a runtime is chosen, and
  // skip it when it is empty.
  app.settings.update([&](Settings& s) { s.JavaPath = path; });
  writeJSON(res, 200, Json{{"ok", true}});
}

void handleJavaDownload(App& app, const HttpRequest& req, HttpResponse& res) {
  std::string component = RequestBody(req).str("component");
  answerDownload(res, startJavaDownload(app, "下载 Java 运行时 " + component, component, componentMajor(component)),
                 Json{{"ok", true}});
}

void handleJavaDownloadForVersion(App& app, const HttpRequest& req, HttpResponse& res) {
  auto detail = readVersionJSON(app, RequestBody(req).str("version"));
  // An unreadable version and one that names no component get the same answer, as neither tells
  // which runtime to fetch.
  if (!detail.ok() || detail->JavaVersion.Component.empty())
    return writeError(res, badRequest("该版本未声明 Java 运行时组件，请手动选择 Java"));
  std::string component = detail->JavaVersion.Component;
  int major = static_cast<int>(detail->JavaVersion.MajorVersion);
  answerDownload(res, startJavaDownload(app, strf("下载 Java %d 运行时", major), component, major),
                 Json{{"ok", true}, {"component", component}, {"major", major}});
}

void handleMemoryRecommend(App&, const HttpRequest&, HttpResponse& res) {
  Json reply{{"ok", true}};
  // Merges the advice into the top level of the reply, whereas handleJvmTune nests its advice
  // under "result".
  reply.update(memoryRecommend());
  writeJSON(res, 200, reply);
}

void handleJvmTune(App& app, const HttpRequest&, HttpResponse& res) {
  int mods = 0;
  for (const auto& f : listResourceFiles(app, "mods"))
    if (f.Enabled) mods++;
  writeJSON(res, 200, Json{{"ok", true}, {"result", jvmRecommend(mods)}});
}
