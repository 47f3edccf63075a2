// Runtime downloads from the Adoptium API (verified against the SHA-256 it
// publishes) and the built-in runtime archives beside the executable.
#include "java/download.h"

#include <fstream>
#include <memory>

#include "app/log.h"
#include "app/settings.h"
#include "archive/unpack.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/strings.h"
#include "java/java.h"
#include "net/http.h"

namespace {

// The downloader and preinstallBundledJava both name folders through here, so a downloaded runtime
// and a built-in one of the same major share a folder, and either keeps the built-in archive from
// being unpacked again.
std::string runtimeFolderName(int major, const HostProfile& host) {
  return replaceAll(host.runtimeFolderFmt, "%d", std::to_string(major));
}

// The archive is code the launcher will run: it must match a checksum the
// Adoptium API publishes for this major, os and architecture.
Status verifyRuntimeArchive(int major, const std::string& archive) {
  Json assets;
  // No listing means no install: an unreachable API ends in an error and never falls back to
  // accepting the archive.
  if (Status st = httpGetJSON(adoptiumAssetsURL(major), assets); !st.ok())
    return err(strf("校验 Java %d 运行时失败：无法获取官方校验值（%s）", major, st.msg().c_str()));
  // Entries without a binary object, a package object or a checksum are skipped, so one incomplete
  // entry does not spoil the rest. The sums are trimmed and lower-cased because the comparison
  // below is by exact string.
  std::vector<std::string> published;
  if (assets.is_array()) {
    for (const auto& a : assets) {
      const Json* pkg = a.is_object() && a.contains("binary") && a["binary"].is_object() ? &a["binary"] : nullptr;
      if (pkg && pkg->contains("package") && (*pkg)["package"].is_object()) {
        std::string sum = toLowerAscii(trim(jStr((*pkg)["package"], "checksum")));
        if (!sum.empty()) published.push_back(sum);
      }
    }
  }
  // An empty list is an error of its own; otherwise it would be reported as a checksum mismatch.
  if (published.empty()) return err(strf("校验 Java %d 运行时失败：官方未提供 SHA-256 校验值", major));
  auto actual = fileSHA256(archive);
  if (!actual.ok()) return err(strf("校验 Java %d 运行时失败：%s", major, actual.msg().c_str()));
  // The listing may hold several entries, and a match with one of them is enough.
  for (const auto& p : published)
    if (p == *actual) return {};
  return err(strf("Java %d 运行时校验失败：文件 SHA-256 与官方发布的不一致，已拒绝安装", major));
}

void makeExecutable(const std::string& path) {
  std::error_code ec;
  // The error code is not read, so a failed change neither throws nor stops the install.
  fs::permissions(path, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
}

}  // namespace

// The os and architecture in this address must stay in step with adoptiumAssetsURL, because
// verifyRuntimeArchive compares the archive from here with the checksums listed there.
AdoptiumTarget adoptiumTarget(int major, const HostProfile& host) {
  return AdoptiumTarget{serviceURLs().adoptium + strf("/v3/binary/latest/%d/ga/%s/%s/jre/hotspot/normal/eclipse", major,
                                                      host.adoptiumOs.c_str(), host.adoptiumArch.c_str()),
                        runtimeFolderName(major, host)};
}

std::string adoptiumAssetsURL(int major, const HostProfile& host) {
  return serviceURLs().adoptium +
         strf("/v3/assets/latest/%d/hotspot?architecture=%s&image_type=jre&os=%s&vendor=eclipse", major,
              host.adoptiumArch.c_str(), host.adoptiumOs.c_str());
}

Status downloadJavaRuntime(App& app, Task& task, const std::string& component, int major) {
  if (major < 1) major = componentMajor(component.empty() ? "java-runtime-gamma" : component);
  AdoptiumTarget target = adoptiumTarget(major);
  std::string dest = joinPath(app.runtimesDir(), target.folder);
  // The archive is a temporary of the data folder: gone when this ends,
  // swept at the next start should the launcher be killed meanwhile.
  TempFile archive(asideName(joinPath(app.DataDir, target.folder)));

  task.setStage(strf("下载 Java %d 运行时", major));
  task.progress.setCurrent("Temurin " + std::to_string(major));
  (void)makeDirs(app.runtimesDir());
  auto n = httpDownloadTo(target.url, archive.path(), {}, [&task](int64_t b) { task.progress.addDone(b); });
  if (!n.ok()) return err(strf("下载 Java %d 失败：%s", major, n.msg().c_str()));
  if (*n < 1024) return err(strf("下载内容异常（%lld 字节）", static_cast<long long>(*n)));
  if (Status st = verifyRuntimeArchive(major, archive.path()); !st.ok()) return st;

  task.setStage("解压运行时");
  std::error_code ec;
  fs::remove_all(dest, ec);
  if (Status st = extractArchive(archive.path(), dest); !st.ok()) return err("解压失败：" + st.msg());

  std::string bin = findJavaBin(dest);
  if (bin.empty()) return err("解压后未找到 java 可执行文件");
  makeExecutable(bin);
  Settings s = app.settings.update([&](Settings& x) { x.JavaPath = bin; });
  clearJavaCache(app);
  logf("Java %d 运行时已就绪：%s", major, bin.c_str());
  broadcast("settings", settingsToJson(s));
  return {};
}

Result<Json> startJavaDownload(App& app, const std::string& title, const std::string& component, int major) {
  return startTask(app.tasks, "java", title,
                   [&app, component, major](Task& t) { return downloadJavaRuntime(app, t, component, major); });
}

Status autoDownloadJava(App& app, const std::string& component, int major) {
  if (major < 1) major = componentMajor(component);
  int need = major < 1 ? kDefaultJavaMajor : major;
  logf("未找到 Java %d，开始自动下载", need);
  return runTaskHere(app.tasks, "java", "自动下载 Java " + std::to_string(need),
                     [&app, &component, need](Task& t) { return downloadJavaRuntime(app, t, component, need); });
}

void preinstallBundledJava(App& app, const std::string& exeFolder) {
  for (int major : {21, 25}) {
    std::string folder = joinPath(app.runtimesDir(), runtimeFolderName(major, hostProfile()));
    // An existing folder is enough to skip the major, so later starts do not unpack it again.
    if (isDir(folder)) continue;
    std::string archive = joinPath(exeFolder, "内置运行时", strf("java%d.zip", major));
    std::error_code ec;
    if (!fs::exists(archive, ec)) continue;
    auto size = fs::file_size(archive, ec);
    // ec is tested first because size means nothing after an error. Below 1 MiB (1048576 bytes)
    // the archive counts as damaged, and the loop moves on to the next major.
    if (ec || size < 1024 * 1024) {
      std::string why = ec ? ec.message() : strf("%llu 字节", static_cast<unsigned long long>(size));
      logf("内置 Java %d 包异常，跳过（%s）", major, why.c_str());
      continue;
    }
    logf("发现内置 Java %d，正在解压到数据目录…", major);
    if (Status st = extractArchive(archive, folder); !st.ok()) {
      logf("内置 Java %d 解压失败：%s", major, st.msg().c_str());
      continue;
    }
    if (std::string bin = findJavaBin(folder); !bin.empty()) {
      makeExecutable(bin);
      logf("内置 Java %d 已就绪：%s", major, bin.c_str());
    }
    // JavaPath stays as it was, unlike after a download; the runtime becomes available through the
    // next scan.
    clearJavaCache(app);
  }
}
