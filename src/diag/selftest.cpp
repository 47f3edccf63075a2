/*
 * Runs the launcher's real download and launch-preparation code from the command line, inside a
 * temporary data folder, and prints each step. Both runs build and publish a test App, load the
 * version manifest and fetch one version's JSON, which drives the steps after it. The full run
 * then checks the asset index, one library download, the offline UUID and placeholder replacement,
 * and returns 1 when a step that later ones build on fails. The natives run downloads and unpacks
 * one version's native jars and reports problems only in its printed lines.
 */
#include "diag/selftest.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "account/player.h"
#include "app/app.h"
#include "base/files.h"
#include "base/strings.h"
#include "launch/args.h"
#include "launch/command.h"
#include "launch/natives.h"
#include "net/http.h"
#include "net/sources.h"
#include "platform/host.h"
#include "versions/installed.h"
#include "versions/manifest.h"

namespace {

constexpr double kMB = 1048576.0;

// A fresh folder under the system's temporary folder, so the test never
// touches the user's data.
Result<std::string> makeTempDataDir(const std::string& prefix) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return err(ec.message());
  return makeAsideDir((tmp / prefix).string());
}

// The test App: default settings, the game directory inside the temporary
// folder, published so the shared operations log there.
std::unique_ptr<App> makeTestApp(const std::string& dir, bool clearJava) {
  auto app = std::make_unique<App>(dir);
  Settings s = loadSettingsFile(app->settingsFile());
  // Set before init, so the downloads that go under the game directory land in the temporary
  // folder.
  s.GameDir = joinPath(dir, "minecraft");
  if (clearJava) s.JavaPath.clear();
  app->settings.init(app->settingsFile(), s);
  (void)makeDirs(s.GameDir);
  // Only a raw pointer is published; the returned unique_ptr still owns the App.
  publishApp(app.get());
  return app;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Piped stdout is buffered in full, so without the flush a slow network step would show nothing
  // until much later.
  std::fflush(stdout);
}

void removeTree(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

int runSelfTest() {
  say("TOVRA 自检开始");
  auto dir = makeTempDataDir("tovra-test");
  if (!dir) {
    say("  失败: " + dir.msg());
    return 1;
  }
  auto app = makeTestApp(*dir, false);

  say("[1] 拉取版本清单 ...");
  auto manifest = loadManifest(*app, true);
  if (!manifest) {
    say("  失败: " + manifest.msg());
    return 1;
  }
  say(strf("  成功：%d 个版本，最新正式版 %s", static_cast<int>(manifest->Versions.size()),
           manifest->LatestRelease.c_str()));

  say("[2] 解析版本 JSON ...");
  const VersionEntry* entry = findVersion(*manifest, manifest->LatestRelease);
  if (!entry) {
    say("  失败: 版本清单中没有最新正式版 " + manifest->LatestRelease);
    return 1;
  }
  auto detail = fetchVersionJSON(*app, *entry);
  if (!detail) {
    say("  失败: " + detail.msg());
    return 1;
  }
  int allowed = 0, natives = 0;
  int64_t libBytes = 0;
  for (const auto& lib : detail->Libraries) {
    // Refused libraries count in the total but not in the other sums: 45 accepted out of 50 prints
    // as 45/50.
    if (!rulesAllow(lib.Rules)) continue;
    allowed++;
    // Looks at the main artifact only; natives listed as classifiers are not in this count.
    if (isNativeArtifact(lib.Downloads.Artifact.Path)) natives++;
    libBytes += lib.Downloads.Artifact.Size;
  }
  say(strf("  版本 %s，主类 %s，库 %d/%d 可用，natives %d，库体积 %.1f MB", detail->ID.c_str(),
           detail->MainClass.c_str(), allowed, static_cast<int>(detail->Libraries.size()), natives, libBytes / kMB));
  say(strf("  客户端 jar %.1f MB，资源索引 %s，Java 需求 %d", detail->Downloads.Client.Size / kMB,
           detail->AssetIndex.ID.c_str(), static_cast<int>(detail->JavaVersion.MajorVersion)));

  say("[3] 拉取资源索引 ...");
  Json index;
  if (Status st = httpGetJSON(detail->AssetIndex.URL, index); !st) {
    say("  失败: " + st.msg());
    return 1;
  }
  int objects = 0;
  int64_t objectBytes = 0;
  // An index without an "objects" map is reported as 0 objects and the run goes on.
  if (index.contains("objects") && index["objects"].is_object()) {
    for (const auto& [name, obj] : index["objects"].items()) {
      objects++;
      objectBytes += jInt(obj, "size");
    }
  }
  say(strf("  资源对象 %d 个，合计 %.1f MB", objects, objectBytes / kMB));

  say("[4] 下载一个依赖库做真实校验 ...");
  for (const auto& lib : detail->Libraries) {
    const Download& a = lib.Downloads.Artifact;
    // Takes the first accepted library with a URL and a known size. The break below ends the loop
    // after that single attempt, and a failed download is printed without changing the exit code.
    if (!rulesAllow(lib.Rules) || a.URL.empty() || a.Size <= 0) continue;
    auto got = httpDownloadTo(rewriteLibURL(a.URL, app->settings.get().Mirror), joinPath(*dir, "libtest.jar"));
    if (!got)
      say("  失败: " + got.msg());
    else
      say(strf("  成功：%lld 字节，sha1 校验 已跳过（自检模式）", static_cast<long long>(*got)));
    break;
  }

  say("[5] 生成离线 UUID ...");
  say("  玩家 Steve → " + offlineUUID("Steve"));

  say("[6] 参数占位替换 ...");
  std::string id = detail->ID;
  // The callback receives the whole token, "${" and "}" included. The three known ones give "-cp
  // a.jar;b.jar Steve --version" followed by the version's ID; an unknown one would become empty.
  std::string replaced =
      replacePlaceholders("-cp ${classpath} ${auth_player_name} --version ${version_name}", [&](const std::string& k) {
        if (k == "${classpath}") return std::string("a.jar;b.jar");
        if (k == "${auth_player_name}") return std::string("Steve");
        if (k == "${version_name}") return id;
        return std::string();
      });
  say("  → " + replaced);

  say("\n自检完成 ✓");
  // The order matters: the global pointer is withdrawn before the App it points to is destroyed,
  // and the folder goes last, when the App no longer uses it.
  publishApp(nullptr);
  app.reset();
  removeTree(*dir);
  return 0;
}

// Returns 0 on every path, so the outcome has to be read from the output.
int runNativesTest(const std::string& version) {
  auto dir = makeTempDataDir("tovra-nat");
  if (!dir) {
    say("临时目录失败: " + dir.msg());
    return 0;
  }
  auto app = makeTestApp(*dir, true);
  // Declared after app and therefore destroyed before it: on each return below, the published
  // pointer is cleared while the App still exists.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      publishApp(nullptr);
      removeTree(dir);
    }
  } cleanup{*dir};

  const HostProfile& host = hostProfile();
  say(strf("测试版本 %s 的本地库（平台 %s/%s）", version.c_str(), host.nativesTestOs.c_str(),
           host.nativesTestArch.c_str()));
  auto manifest = loadManifest(*app, true);
  if (!manifest) {
    say("清单失败: " + manifest.msg());
    return 0;
  }
  const VersionEntry* entry = findVersion(*manifest, version);
  if (!entry) {
    say("找不到该版本");
    return 0;
  }
  auto detail = fetchVersionJSON(*app, *entry);
  if (!detail) {
    say("解析失败: " + detail.msg());
    return 0;
  }
  std::string libraries = joinPath(app->gameDir(), "libraries");
  std::vector<std::string> jars;
  // A failed download is left out without a message, so the number printed later counts successes
  // only.
  auto fetch = [&](const Download& d) {
    std::string dest = joinPath(libraries, d.Path);
    if (httpDownloadTo(d.URL, dest).ok()) jars.push_back(dest);
  };
  for (const auto& lib : detail->Libraries) {
    if (!rulesAllow(lib.Rules)) continue;
    // Natives come in two layouts, a classifier jar beside the main one or a main artifact that is
    // itself a native jar. Both are tried, and one library may supply both.
    if (std::string cls = nativesClassifier(lib); !cls.empty()) {
      auto it = lib.Downloads.Classifiers.find(cls);
      if (it != lib.Downloads.Classifiers.end() && !it->second.URL.empty()) fetch(it->second);
    }
    if (isNativeArtifact(lib.Downloads.Artifact.Path)) fetch(lib.Downloads.Artifact);
  }
  say(strf("下载本地库 %d 个", static_cast<int>(jars.size())));

  std::string nativesDir = joinPath(*dir, "natives");
  std::string javaDir = joinPath(nativesDir, "java");
  (void)makeDirs(javaDir);
  // The same jars are unpacked twice, into natives/java and then into natives. The second pass is
  // skipped when the first fails, but the listing still shows whatever was written.
  Status st = extractNatives(jars, javaDir);
  if (st) st = extractNatives(jars, nativesDir);
  if (!st) say("解压失败: " + st.msg());

  std::vector<std::pair<std::string, int64_t>> files;
  std::error_code ec;
  for (fs::directory_iterator it(javaDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code se;
    auto size = it->is_regular_file(se) ? static_cast<int64_t>(it->file_size(se)) : 0;
    // A subfolder is listed with size 0. On failure file_size returns its largest value, which
    // would turn into -1 in the cast, so se is checked first.
    files.emplace_back(it->path().filename().string(), se ? 0 : size);
  }
  // Directory order is unspecified; sorting by name keeps the output comparable between runs.
  std::sort(files.begin(), files.end());
  say(strf("natives/java 解压出 %d 个文件", static_cast<int>(files.size())));
  for (const auto& [name, size] : files) say(strf("  %-46s %8lld 字节", name.c_str(), static_cast<long long>(size)));
  if (files.empty()) say("警告：没有解压出任何本地库文件");
  say("测试结束");
  return 0;
}
