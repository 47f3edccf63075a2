#include "mods/modpack.h"

#include <atomic>
#include <map>
#include <memory>

#include "app/app.h"
#include "app/log.h"
#include "app/task.h"
#include "archive/zipread.h"
#include "base/files.h"
#include "base/strings.h"
#include "mods/packindex.h"
#include "net/http.h"
#include "net/reach.h"
#include "net/sources.h"

namespace {

// sha1 is empty for CurseForge jobs; Modrinth jobs carry the digest from the index.
struct ModJob {
  std::string url, dest, sha1;
};

// Override entries by their path below "overrides/": archive entry indexes,
// inflated only when written, so the upload is the one copy held.
using Overrides = std::map<std::string, size_t>;

struct Pack {
  std::optional<MrIndex> mrIndex;
  std::optional<CfManifest> cfManifest;
  Overrides overrides;
  uint64_t declared = 0;  // the overrides' sizes as their headers give them
};

// Whole units of 1048576 bytes, rounded down: 1572864 gives "1 MB".
std::string mb(uint64_t n) { return std::to_string(n >> 20) + " MB"; }

// The text of entry i, within the limit for an index document.
std::optional<std::string> readDoc(const ZipReader& zip, size_t i, const ModpackLimits& limits) {
  auto text = zip.read(i, limits.maxIndex);
  if (!text.ok()) return std::nullopt;
  return std::move(*text);
}

Result<Pack> scanPack(const ZipReader& zip, const ModpackLimits& limits) {
  Pack p;
  size_t n = zip.count();
  if (n > limits.maxEntries) return err(strf("整合包条目过多：%zu 个（上限 %zu 个）", n, limits.maxEntries));
  uint64_t declared = 0;
  const std::string prefix = "overrides/";
  for (size_t i = 0; i < n; i++) {
    std::string name = zip.name(i);
    if (name == "modrinth.index.json") {
      if (auto text = readDoc(zip, i, limits))
        if (auto doc = decodeMrIndex(*text); doc.ok()) p.mrIndex = std::move(*doc);
    } else if (name == "manifest.json") {
      if (auto text = readDoc(zip, i, limits))
        if (auto doc = decodeCfManifest(*text); doc.ok()) p.cfManifest = std::move(*doc);
    } else if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 && !zip.isDir(i)) {
      declared += zip.declaredSize(i);
      p.overrides[name.substr(prefix.size())] = i;
    }
  }
  // Honest headers are refused here; lying ones when they are inflated.
  if (declared > limits.maxInflated) return err("整合包解压后过大（上限 " + mb(limits.maxInflated) + "）");
  p.declared = declared;
  return p;
}

std::string fileOf(const std::string& path) { return fs::path(path).filename().string(); }

// Runs the jobs on the download pool; the number that failed.
int downloadJobs(App& app, Task& task, const std::vector<ModJob>& jobs) {
  std::atomic<int> failed{0};
  // The pack names these addresses; CurseForge's redirect leads on to its file host.
  const AddressPolicy reach = AddressPolicy::outside();
  downloadMany(app.settings.get().Threads, jobs.size(), [&](size_t i) {
    if (task.Cancelled()) return;
    const ModJob& job = jobs[i];
    std::string file = fileOf(job.dest);
    task.progress.setCurrent(file);
    task.progress.addFile();
    // The digest is checked as the bytes arrive; a mismatch is not kept.
    auto got = httpDownloadTo(job.url, job.dest, Expect{job.sha1, 0}, nullptr, &reach);
    if (!got.ok()) {
      failed++;
      pushErr(strf("模组 %s 下载失败：%s", file.c_str(), got.msg().c_str()));
    } else {
      task.progress.addDone(1);
    }
    task.progress.finishFile();
  });
  return failed.load();
}

// Each override streams to its file under a name aside, renamed once whole:
// a bounded buffer whatever its size, nothing cut in place.
Status applyOverrides(const std::string& inst, const ZipReader& zip, const Overrides& overrides,
                      const ModpackLimits& limits) {
  UnpackBudget budget(UnpackLimits{.entryBytes = limits.maxInflated, .totalBytes = limits.maxInflated});
  for (const auto& [rel, index] : overrides) {
    if (!isPortablePath(rel)) {
      logf("整合包覆盖文件名不可用，已跳过：%s", rel.c_str());
      continue;
    }
    auto dest = joinInside(inst, rel, {.anyHost = true, .throughLinks = true});
    if (!dest.ok()) continue;
    Status st = budget.extract(zip, index, *dest);
    if (budget.exceeded()) return err("整合包解压失败：" + st.msg());
    // An unreadable entry is skipped, as if absent.
  }
  return {};
}

// Both progress sides count files.
int runJobs(App& app, Task& task, const std::vector<ModJob>& jobs) {
  task.setStage(strf("下载 %zu 个模组", jobs.size()));
  task.progress.addTotal(static_cast<int64_t>(jobs.size()));
  return downloadJobs(app, task, jobs);
}

Status importMrpack(App& app, Task& task, const std::string& inst, const MrIndex& index, const ZipReader& zip,
                    const Overrides& overrides, const ModpackLimits& limits) {
  std::vector<ModJob> jobs;
  for (const auto& f : index.files) {
    if (!isPortablePath(f.path)) {
      logf("整合包文件名不可用，已跳过：%s", f.path.c_str());
      continue;
    }
    auto dest = joinInside(inst, f.path, {.anyHost = true, .throughLinks = true});
    if (!dest.ok()) continue;
    jobs.push_back({f.url, *dest, f.sha1});
  }
  int failed = runJobs(app, task, jobs);
  if (Status st = applyOverrides(inst, zip, overrides, limits); !st.ok()) return st;
  logf("整合包导入完成：%d 个模组（失败 %d），MC 版本 %s", static_cast<int>(jobs.size()) - failed, failed,
       index.minecraft.c_str());
  if (failed > 0) return err(strf("导入完成，但有 %d 个模组下载失败", failed));
  return {};
}

Status importCurseforge(App& app, Task& task, const std::string& inst, const CfManifest& manifest, const ZipReader& zip,
                        const Overrides& overrides, const ModpackLimits& limits) {
  std::vector<ModJob> jobs;
  // The jobs use only two numbers per mod, so both the URL and the file name are built from them:
  // project 12 and file 345 are saved as "mods/12-345.jar".
  for (const auto& f : manifest.files)
    jobs.push_back(
        {strf("%s/api/v1/mods/%lld/files/%lld/download", serviceURLs().curseforge.c_str(), f.project, f.file),
         joinPath(inst, "mods", strf("%lld-%lld.jar", f.project, f.file)), ""});
  int failed = runJobs(app, task, jobs);
  if (Status st = applyOverrides(inst, zip, overrides, limits); !st.ok()) return st;
  logf("CurseForge 整合包导入完成：%d 个模组（失败 %d）", static_cast<int>(jobs.size()) - failed, failed);
  if (failed > 0) return err(strf("导入完成，但有 %d 个模组下载失败", failed));
  return {};
}

Status importArchive(App& app, Task& task, Result<ZipReader> zip, const ModpackLimits& limits) {
  if (!zip.ok()) return err("不是有效的整合包 zip：" + zip.msg());
  auto pack = scanPack(*zip, limits);
  if (!pack.ok()) return pack.error();
  std::string inst = app.instanceDir();
  if (Status st = checkFreeSpace(inst, pack->declared); !st.ok()) return st;
  (void)makeDirs(inst);
  if (pack->mrIndex) return importMrpack(app, task, inst, *pack->mrIndex, *zip, pack->overrides, limits);
  if (pack->cfManifest) return importCurseforge(app, task, inst, *pack->cfManifest, *zip, pack->overrides, limits);
  return err("无法识别整合包格式（缺少 modrinth.index.json 或 manifest.json）");
}

std::string tooLarge(const ModpackLimits& limits) { return "整合包过大（上限 " + mb(limits.maxUpload) + "）"; }

}  // namespace

Status importModpack(App& app, Task& task, std::string_view data, const ModpackLimits& limits) {
  // Compares the packed size; the inflated size is limited separately in scanPack and
  // applyOverrides.
  if (data.size() > limits.maxUpload) return err(tooLarge(limits));
  return importArchive(app, task, ZipReader::openMemory(data), limits);
}

Result<Json> startModpackImport(App& app, const std::string& uploaded) {
  ModpackLimits limits;
  std::error_code ec;
  uint64_t size = fs::file_size(uploaded, ec);
  if (ec) return err(strf("stat %s: %s", uploaded.c_str(), ec.message().c_str()));
  if (size > limits.maxUpload) return badRequest(tooLarge(limits));
  // The task keeps the upload: it moves to a name of its own, read from disk.
  auto held = std::make_shared<TempFile>(asideName(uploaded));
  fs::rename(uploaded, held->path(), ec);
  if (ec) return err(strf("rename %s: %s", uploaded.c_str(), ec.message().c_str()));
  return startTask(
      app.tasks, "modpack", "导入整合包",
      [&app, held](Task& t) { return importArchive(app, t, ZipReader::openFile(held->path()), ModpackLimits{}); },
      {.honoursCancel = true, .finalBroadcast = true});
}
