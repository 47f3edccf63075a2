// Version installation: descriptor, client, libraries, asset index and
// objects, the legacy asset tree and a Java runtime, as one task.
#include "versions/install.h"

#include <set>
#include <unordered_map>

#include "app/app.h"
#include "app/log.h"
#include "app/task.h"
#include "base/files.h"
#include "base/strings.h"
#include "java/java.h"
#include "java/ready.h"
#include "net/http.h"
#include "net/sources.h"
#include "versions/installed.h"
#include "versions/manifest.h"

namespace {

// Accepts exactly 40 hex digits in either case. A string that passes holds no separators or dots,
// so assetObjectPath can use it as a folder and file name.
bool isHex40(const std::string& s) {
  if (s.size() != 40) return false;
  // isxdigit is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast.
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

struct LibJob {
  std::string url, dest;
  Expect expect;
  bool native = false;
};

// Filled by planLibraries and planAssets before any worker starts, then only read. The workers
// index into libs and missing, so neither vector may change while downloads run.
struct Plan {
  bool fetchClient = false;
  std::string clientJar;
  std::vector<LibJob> libs;
  AssetIndexFile index;
  std::vector<AssetObject> missing;  // one per hash
  int64_t total = 0;
  int64_t indexBytes = 0;  // counted in total when the index was missing or stale
};

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

// Library paths come from a server: they must stay under libraries.
void planLibraryFile(const Download& dl, bool native, const std::string& libDir, std::set<std::string>& seen,
                     Plan& plan) {
  // A refused path costs only this library: it is logged and planning goes on with the next.
  auto dest = joinInside(libDir, dl.Path);
  if (!dest.ok()) {
    pushErr(strf("依赖库 %s 失败：%s", fileName(dl.Path).c_str(), dest.msg().c_str()));
    return;
  }
  // One job per destination, so no two workers share a ".part".
  if (!seen.insert(*dest).second) return;
  if (!needDownload(*dest, dl.Sha1, dl.Size)) return;
  plan.libs.push_back(LibJob{dl.URL, *dest, Expect{dl.Sha1, dl.Size}, native});
  plan.total += dl.Size;
}

// A library can yield two jobs, its natives classifier for this host and its plain artifact. The
// seen set spans the whole descriptor, so when two entries share a path the first one's URL and
// hash are used. No features are passed to rulesAllow, so a rule naming features does not match.
void planLibraries(const VersionDetail& d, const std::string& libDir, Plan& plan) {
  std::set<std::string> seen;
  for (const auto& lib : d.Libraries) {
    if (!rulesAllow(lib.Rules)) continue;
    std::string cls = nativesClassifier(lib);
    if (!cls.empty()) {
      auto it = lib.Downloads.Classifiers.find(cls);
      if (it != lib.Downloads.Classifiers.end() && !it->second.URL.empty())
        planLibraryFile(it->second, true, libDir, seen, plan);
    }
    if (!lib.Downloads.Artifact.URL.empty()) planLibraryFile(lib.Downloads.Artifact, false, libDir, seen, plan);
  }
}

// Index file and the objects it lacks on disk.
Status planAssets(const VersionDetail& d, const std::string& assetDir, Plan& plan) {
  // A bad index id or an index that can be neither fetched nor parsed fails the installation,
  // while a single object with a bad hash is only logged and skipped.
  const AssetIndex& ai = d.AssetIndex;
  if (ai.ID.empty()) return {};
  auto indexFile = joinInside(joinPath(assetDir, "indexes"), ai.ID + ".json");
  if (!indexFile.ok() || !isPlainName(ai.ID)) return err("获取资源索引失败：" + std::string("非法路径：") + ai.ID);
  if (needDownload(*indexFile, ai.Sha1, ai.Size)) {
    plan.total += ai.Size;
    plan.indexBytes = ai.Size;
  }
  // With no URL, plan.index stays empty: no objects are planned and the legacy tree step is
  // skipped.
  if (ai.URL.empty()) return {};
  // A usable copy on disk spares the request. Failing to read or parse it is no error here;
  // objects then stays empty, which sends control to the fetch below.
  if (existsFile(*indexFile)) {
    if (auto text = readFile(*indexFile); text.ok())
      if (auto idx = parseAssetIndex(*text); idx.ok()) plan.index = std::move(*idx);
  }
  if (plan.index.objects.empty()) {
    auto fetched = httpGet(ai.URL);
    if (!fetched.ok()) return err("获取资源索引失败：" + fetched.msg());
    (void)makeDirs(joinPath(assetDir, "indexes"));
    (void)writeFileAtomic(*indexFile, *fetched);
    auto idx = parseAssetIndex(*fetched);
    if (!idx.ok()) return err("获取资源索引失败：" + idx.msg());
    plan.index = std::move(*idx);
  }
  // Either the index file or the descriptor can switch these on; installVersion reads the merged
  // result.
  plan.index.Virtual = plan.index.Virtual || ai.Virtual;
  plan.index.MapToResources = plan.index.MapToResources || ai.MapToResources;

  std::set<std::string> seen;
  for (const auto& o : plan.index.objects) {
    auto dest = assetObjectPath(assetDir, o.hash);
    if (!dest.ok()) {
      pushErr(strf("资源 %s 失败：%s", o.hash.substr(0, 8).c_str(), dest.msg().c_str()));
      continue;
    }
    if (assetPresent(*dest, o.size)) continue;
    plan.total += o.size;
    // Different asset names can carry the same hash, and an object's file is named by its hash, so
    // one job serves them all and no two workers write the same file.
    if (seen.insert(o.hash).second) plan.missing.push_back(o);
  }
  return {};
}

// Unlike a library or asset failure, an error here is returned and ends the installation. Progress
// advances by the declared size, the same figure installVersion added to the total.
Status downloadClient(const VersionDetail& d, Task& task, const Plan& plan) {
  const Download& c = d.Downloads.Client;
  task.progress.setCurrent("客户端 " + d.ID + ".jar");
  task.progress.addFile();
  auto got = httpDownloadTo(c.URL, plan.clientJar, Expect{c.Sha1, c.Size});
  if (!got.ok()) return err("客户端下载失败：" + got.msg());
  task.progress.addDone(c.Size);
  task.progress.finishFile();
  return {};
}

// Jobs run on several threads and capture locals by reference, so downloadMany must not return
// before the last one ends. Settings are copied once, giving every job the same mirror. After a
// cancel, jobs not yet begun return at once.
void downloadLibraries(App& app, Task& task, const Plan& plan) {
  const std::string game = app.gameDir();
  const Settings s = app.settings.get();
  downloadMany(
      s.Threads, plan.libs.size(),
      [&](size_t i) {
        if (task.Cancelled()) return;
        const LibJob& job = plan.libs[i];
        std::string url = rewriteLibURL(job.url, s.Mirror);
        // Shows the path below the game folder: with game "/g", "/g/libraries/a/b.jar" is shown as
        // "libraries/a/b.jar". The disk is not touched.
        task.progress.setCurrent(fs::path(job.dest).lexically_relative(game).generic_string());
        task.progress.addFile();
        auto got = httpDownloadTo(url, job.dest, job.expect);
        if (got.ok())
          task.progress.addDone(*got);
        else
          pushErr(strf("依赖库 %s 失败：%s", fileName(job.dest).c_str(), got.msg().c_str()));
        // Reached on failure too, so the count of files in progress does not stay raised by a
        // failed library.
        task.progress.finishFile();
      },
      16);
}

void downloadAssets(App& app, Task& task, const Plan& plan, const std::string& assetDir) {
  task.progress.setCurrent(strf("资源对象 %zu 个", plan.missing.size()));
  const Settings s = app.settings.get();
  downloadManyBatched(
      s.Threads, plan.missing.size(),
      [&](size_t i, DownloadBatch& batch) {
        if (task.Cancelled()) return;
        const AssetObject& o = plan.missing[i];
        // Dereferenced unchecked because planAssets lets only hashes that assetObjectPath accepted
        // into missing.
        std::string dest = *assetObjectPath(assetDir, o.hash);
        task.progress.addFile();
        // The name is the digest: checked before the file is kept.
        auto done = [&task, hash = o.hash](const Result<int64_t>& got) {
          if (!got.ok()) {
            pushErr(strf("资源 %s 失败：%s", hash.substr(0, 8).c_str(), got.msg().c_str()));
            return;
          }
          task.progress.addDone(*got);
          task.progress.finishFile();
        };
        batch.add(assetURL(o.hash, s.Mirror), dest, Expect{o.hash, o.size}, done);
      },
      24);
}

}  // namespace

// Compares size only, without hashing. A size of zero or less means unknown, and then any regular
// file counts as present. If the file vanishes between the two checks, ec makes the answer false
// instead of throwing.
bool assetPresent(const std::string& path, int64_t size) {
  if (!isRegularFile(path)) return false;
  std::error_code ec;
  auto have = fs::file_size(path, ec);
  return !ec && (size <= 0 || have == static_cast<uintmax_t>(size));
}

// A hash beginning "ab12" maps to objects/ab/ followed by the full hash. The check must come
// first, since the hash comes from a downloaded index and becomes part of a path.
Result<std::string> assetObjectPath(const std::string& assetDir, const std::string& hash) {
  if (!isHex40(hash)) return err("资源哈希无效：" + hash);
  return joinPath(assetDir, "objects", hash.substr(0, 2), hash);
}

// Copies objects from their hash names to their readable names, so "sounds/a.ogg" lands in
// virtual/legacy/sounds/a.ogg. Objects that cannot be read are skipped and can be filled in by a
// later run. Returns the number of files written by this call, not the number present.
int virtualizeAssets(const std::string& assetDir, const AssetIndexFile& index) {
  const std::string legacy = joinPath(assetDir, "virtual", "legacy");
  int copied = 0;
  for (const auto& o : index.objects) {
    auto src = assetObjectPath(assetDir, o.hash);
    if (!src.ok()) continue;
    auto target = joinInside(legacy, o.name);
    if (!target.ok()) {
      pushErr(strf("资源 %s 失败：%s", o.hash.substr(0, 8).c_str(), target.msg().c_str()));
      continue;
    }
    // An existing target is kept without comparing its content. The atomic write below matters for
    // this: a half-written file would otherwise pass as finished.
    if (isRegularFile(*target)) continue;
    auto bytes = readFile(*src);
    if (!bytes.ok()) continue;
    if (!makeDirs(fs::path(*target).parent_path().string()).ok()) continue;
    if (writeFileAtomic(*target, *bytes).ok()) copied++;
  }
  return copied;
}

// Planning comes before the downloads so that the total is known when they start reporting. Errors
// with the descriptor, version folder, asset index or client end the task; failed libraries,
// objects or Java setup are only logged, so success does not prove that every file arrived.
Status installVersion(App& app, Task& task, const VersionEntry& entry) {
  auto fetched = fetchVersionJSON(app, entry);
  if (!fetched.ok()) return fetched.error();
  const VersionDetail& d = *fetched;
  // The id names the folder everything is written to.
  if (!validVersionId(d.ID)) return err("版本 id 无效：" + d.ID);

  const std::string versionDir = app.versionDir(d.ID);
  if (Status st = makeDirs(versionDir); !st.ok()) return err("创建版本目录失败：" + st.msg());
  // Temporaries of writes a kill cut short, in the folders written below.
  removeStaleTemps(versionDir);
  removeStaleTemps(joinPath(assetsDir(app), "indexes"));
  (void)writeFileAtomic(app.versionJSONPath(d.ID), dumpIndented(versionDetailToJson(d)));

  const std::string libDir = librariesDir(app);
  const std::string assetDir = assetsDir(app);
  Plan plan;
  plan.clientJar = joinPath(versionDir, d.ID + ".jar");
  const Download& client = d.Downloads.Client;
  if (!client.URL.empty() && needDownload(plan.clientJar, client.Sha1, client.Size)) {
    plan.fetchClient = true;
    plan.total += client.Size;
  }
  planLibraries(d, libDir, plan);
  if (Status st = planAssets(d, assetDir, plan); !st.ok()) return st;
  task.progress.addTotal(plan.total);
  // The index is in hand once planning ends; counting it as done keeps a
  // complete installation from stopping short of 100%.
  task.progress.addDone(plan.indexBytes);

  task.setStage("下载版本文件");
  if (plan.fetchClient)
    if (Status st = downloadClient(d, task, plan); !st.ok()) return st;

  task.setStage("下载依赖库");
  downloadLibraries(app, task, plan);

  if (!plan.missing.empty()) {
    task.setStage("下载游戏资源");
    downloadAssets(app, task, plan, assetDir);
  }

  // Must follow downloadAssets, because the copies are made from the object files it stores.
  if (plan.index.Virtual || plan.index.MapToResources) {
    task.setStage("整理旧版资源");
    virtualizeAssets(assetDir, plan.index);
  }

  // The download workers stop quietly on a cancel, so this check is what turns it into an error,
  // before Java is prepared or LastVersion changes.
  if (task.Cancelled()) return err("任务已取消");

  task.setStage("准备 Java 运行环境");
  auto java = ensureJavaReady(app, d.JavaVersion.Component, static_cast<int>(d.JavaVersion.MajorVersion));
  if (java.ok())
    logf("Java 运行环境就绪：%s", java->c_str());
  else
    logf("Java 自动准备未完成：%s", java.msg().c_str());

  task.setStage("完成");
  if (app.settings.get().LastVersion != d.ID) {
    Status saved;
    app.settings.update([&](Settings& s) { s.LastVersion = d.ID; }, &saved);
  }
  logf("版本 %s 安装完成", d.ID.c_str());
  return {};
}

// Checks the request and looks up the version on the calling thread, so a bad id is answered
// directly; the installation itself runs as a task.
Result<Json> startInstall(App& app, const std::string& id) {
  if (id.empty()) return badRequest("缺少版本 id");
  if (TaskPtr running = app.tasks.current(); running && running->status() == TaskStatus::Running)
    return busy("已有任务在进行：" + running->Title);
  auto m = loadManifest(app, false);
  if (!m.ok()) return m.error();
  const VersionEntry* found = findVersion(*m, id);
  if (!found) return notFound("版本不存在");
  // Copied because found points into the local manifest, while the task's lambda may run after
  // this function has returned.
  VersionEntry entry = *found;
  // The busy check above answers early; this claim is the one that counts
  // when two requests arrive together.
  TaskPtr running;
  auto started = startTask(
      app.tasks, "install", "安装 " + id,
      [&app, entry](Task& t) {
        logf("开始安装 %s", entry.ID.c_str());
        return installVersion(app, t, entry);
      },
      {.honoursCancel = true, .finalBroadcast = true, .afterEnd = [&app] { clearJavaCache(app); }}, &running);
  // running may still be null here, in which case the message carries no title.
  if (!started.ok()) return busy("已有任务在进行：" + (running ? running->Title : std::string()));
  return started;
}
