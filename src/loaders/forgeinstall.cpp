/*
 * Installs a Forge or NeoForge loader on an installed vanilla version by carrying out the steps
 * described in the loader's installer jar. installForge downloads the jar, reads its profile and
 * version document, resolves the processors, puts the libraries in place, runs the processors and
 * finally writes the new version. Temporary files live in a Scratch folder that goes with the
 * call. Library files that are new are listed in a Rollback, which deletes them unless the install
 * gets as far as keep(). The order matters: processors need the libraries, and the version may
 * appear only when both are done.
 */
#include "loaders/forgeinstall.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "app/app.h"
#include "app/identity.h"
#include "app/log.h"
#include "app/task.h"
#include "archive/zipread.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/strings.h"
#include "java/ready.h"
#include "loaders/forgelist.h"
#include "loaders/forgeproc.h"
#include "loaders/forgeprofile.h"
#include "net/http.h"
#include "net/reach.h"
#include "net/sources.h"
#include "platform/filecopy.h"
#include "versions/installed.h"
#include "versions/manifest.h"

namespace {

// Documents inside an installer are small; a library it carries can be tens of MB.
constexpr uint64_t kDocLimit = 32 << 20;
// 512 MiB. zip.read returns an entry whole in memory, so this bounds what a single library or data
// file may take.
constexpr uint64_t kEntryLimit = uint64_t(512) << 20;

bool isHex40(const std::string& s) {
  // The cast matters: isxdigit is undefined for a negative value, which a plain char can hold for
  // bytes above 127.
  return s.size() == 40 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit((unsigned char)c); });
}

// Where a file of the official repositories is fetched from, in order: the
// chosen source first, the other one when it fails.
std::vector<std::string> sourcesFor(const std::string& url, const std::string& mirrorSetting) {
  // An address that comes back unchanged has no mirror form, and listing it twice would only
  // repeat a failed request.
  std::string mirrored = forgeMirrorURL(url);
  if (mirrored == url) return {url};
  if (mirrorSetting == "bmclapi") return {mirrored, url};
  return {url, mirrored};
}

// Stops at the first address that succeeds. When none does, the caller gets the error of the last
// one tried, or the initial error for an empty list. The same expect applies to each address, so a
// mirror is held to the same digest as the official source.
Result<int64_t> downloadFirst(const std::vector<std::string>& urls, const std::string& dest, const Expect& expect,
                              const AddressPolicy* reach = nullptr) {
  Error last = err("没有下载地址");
  for (const auto& u : urls) {
    auto got = httpDownloadTo(u, dest, expect, nullptr, reach);
    if (got.ok()) return got;
    last = got.error();
  }
  return last;
}

// The SHA-1 a repository publishes beside a file; empty when it publishes none.
Result<std::string> publishedSha1(const std::string& url) {
  ServiceCall call;
  call.url = url + ".sha1";
  call.userAgent = kUserAgentDownload;
  call.timeoutMs = 30000;
  call.maxBytes = 4096;
  auto reply = callService(call);
  if (!reply.ok()) return reply.error();
  // Only 404 means that no digest is published. Other statuses are errors, so a server failure is
  // not mistaken for a file without a checksum.
  if (reply->status == 404) return std::string();
  if (reply->status != 200) return err(strf("HTTP %ld %s", reply->status, call.url.c_str()));
  // Takes the first word in lower case, since a file name may follow the digest: "AB12...  x.jar"
  // gives "ab12...". An empty body, or one that starts with a blank, gives an empty word and fails
  // the check below.
  std::string sha = toLowerAscii(trim(reply->body.substr(0, reply->body.find_first_of(" \t\r\n"))));
  if (!isHex40(sha)) return err("发布的校验值格式错误：" + call.url);
  return sha;
}

// A scratch folder of the install, gone with it.
class Scratch {
 public:
  // Clears what an interrupted install may have left under the same path. The folder itself is not
  // created here; the caller does that.
  explicit Scratch(std::string dir) : dir_(std::move(dir)) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  ~Scratch() {
    // The error_code form is needed because an exception leaving a destructor would end the
    // program.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

struct Build {
  std::string title;     // "Forge"
  std::string artifact;  // the repository's version
};

// Finds the artifact version from which the installer's address is built. A list that loads but
// lacks the loader is an error; only a list that cannot be loaded leads to a name put together by
// rule.
Result<Build> findBuild(const std::string& kind, const std::string& mc, const std::string& loader) {
  Build b{forgeKindTitle(kind), ""};
  auto builds = forgeBuilds(kind, mc);
  if (builds.ok()) {
    for (const auto& x : *builds)
      if (x.Version == loader) b.artifact = x.Artifact;
    if (b.artifact.empty()) return err(strf("%s 没有适用于 %s 的版本 %s", b.title.c_str(), mc.c_str(), loader.c_str()));
    return b;
  }
  // The list is only a guide to the installer's name: without it, the usual one.
  logf("%s", builds.msg().c_str());
  // For kind "forge", game 1.20.1 and loader 47.2.0 the artifact is "1.20.1-47.2.0"; without the
  // prefix it is the loader version alone.
  bool prefixed = kind == "forge" || neoForgeArtifact(mc) == "forge";
  b.artifact = prefixed ? mc + "-" + loader : loader;
  return b;
}

Result<std::string> entryText(const ZipReader& zip, const std::string& name) {
  auto idx = zip.find(name);
  if (!idx) return err("安装器中没有 " + name);
  return zip.read(*idx, kDocLimit);
}

// Files an install wrote where there were none: removed again, with the
// folders that held only them, when the install does not finish.
class Rollback {
 public:
  explicit Rollback(std::string root) : root_(std::move(root)) {}
  ~Rollback() {
    if (kept_) return;
    std::lock_guard lk(mu_);
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
      std::error_code ec;
      // A listed file may never have been written, since fetchLibraries lists files before
      // fetching them. Removing a missing file is no error, so nothing needs checking here.
      fs::remove(*it, ec);
      // Climbs from the file's folder towards the root and stops at the first folder it cannot
      // remove. For "a/b/1/x.jar" it tries "a/b/1", "a/b" and "a"; the root itself stays.
      for (fs::path dir = fs::path(*it).parent_path(); pathWithin(root_, dir) && dir != fs::path(root_);
           dir = dir.parent_path())
        if (!fs::remove(dir, ec)) break;  // only an empty folder goes
    }
  }
  void add(const std::string& path) {
    std::lock_guard lk(mu_);
    files_.push_back(path);
  }
  void keep() { kept_ = true; }

 private:
  std::string root_;
  std::mutex mu_;
  std::vector<std::string> files_;
  bool kept_ = false;
};

// One library file to put in place.
struct LibFile {
  std::string name, dest;
  std::string entry;              // taken from the installer when set
  std::vector<std::string> urls;  // else downloaded
  std::string sha1;               // lower case, may be empty
  std::set<std::string> anyOf;    // older profiles list several accepted digests
};

struct LibPlan {
  std::vector<LibFile> files;
};

// The checksums older profiles give per library name.
std::map<std::string, std::set<std::string>> legacyChecksums(const InstallProfile& p) {
  std::map<std::string, std::set<std::string>> out;
  const Json& libs = p.VersionInfo.is_object() ? p.VersionInfo.value("libraries", Json::array()) : Json::array();
  for (const auto& l : libs) {
    // An entry without a checksum list is passed over, not refused. The contains test must come
    // first, because operator[] on a const Json may not be given a missing key.
    if (!l.is_object() || !l.contains("checksums") || !l["checksums"].is_array()) continue;
    for (const auto& c : l["checksums"])
      if (c.is_string()) out[jStr(l, "name")].insert(toLowerAscii(c.get<std::string>()));
  }
  return out;
}

// Works out which files are needed and where each comes from, without writing anything. The
// profile's libraries go before the version's and the first one for a destination wins, so a
// library named in both is planned once, with the profile's data.
Result<LibPlan> planLibraries(const InstallProfile& profile, const VersionDetail& version, const ZipReader& zip,
                              const std::string& libDir, const std::string& mirror) {
  LibPlan plan;
  std::set<std::string> seen;
  auto checksums = legacyChecksums(profile);
  auto add = [&](const Library& lib) -> Status {
    // A library the rules exclude, or one with natives, counts as handled: success is returned and
    // nothing is planned.
    if (!rulesAllow(lib.Rules) || !lib.Natives.empty()) return {};
    std::string rel = lib.Downloads.Artifact.Path;
    // Without an explicit path the place follows from the library's coordinates.
    if (rel.empty()) {
      auto p = mavenFilePath(lib.Name);
      if (!p.ok()) return err("依赖库坐标无效：" + lib.Name);
      rel = *p;
    }
    // Zip entries and repository addresses use "/", and rel is used for both below, so backslashes
    // are turned before the first use.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    auto dest = joinInside(libDir, rel);
    if (!dest.ok()) return err("依赖库路径越出依赖库目录：" + rel);
    // Duplicates are recognised by destination, not by name, so two names for the same path don't
    // write one file twice.
    if (!seen.insert(*dest).second) return {};
    LibFile f;
    f.name = lib.Name;
    f.dest = fs::path(*dest).make_preferred().string();
    f.sha1 = toLowerAscii(lib.Downloads.Artifact.Sha1);
    if (auto c = checksums.find(lib.Name); c != checksums.end()) {
      // The set holds at least one digest, as legacyChecksums creates it with the first insertion.
      // A single digest can be checked by the download itself and goes into sha1; several need the
      // separate check in present().
      if (c->second.size() == 1)
        f.sha1 = *c->second.begin();
      else
        f.anyOf = c->second;
    }
    // A legacy installer keeps its main library under FilePath. Other carried libraries lie under
    // "maven/" in the same layout as the library folder, and a carried file is preferred to a
    // download.
    if (profile.Kind == InstallerKind::Legacy && lib.Name == profile.Path)
      f.entry = profile.FilePath;
    else if (zip.find("maven/" + rel))
      f.entry = "maven/" + rel;
    if (f.entry.empty()) {
      std::string url = lib.Downloads.Artifact.URL;
      if (url.empty() && !lib.URL.empty()) {
        std::string base = lib.URL;
        while (endsWith(base, "/")) base.pop_back();
        url = base + "/" + rel;
      }
      // The oldest profiles name the game's own libraries without any address.
      if (url.empty() && profile.Kind == InstallerKind::Legacy) url = serviceURLs().libraries + "/" + rel;
      // Neither in the installer nor anywhere to fetch: a processor makes it.
      if (url.empty()) return {};
      f.urls = sourcesFor(url, mirror);
    }
    plan.files.push_back(std::move(f));
    return {};
  };
  for (const auto& lib : profile.Libraries)
    if (Status st = add(lib); !st.ok()) return st.error();
  for (const auto& lib : version.Libraries)
    if (Status st = add(lib); !st.ok()) return st.error();
  return plan;
}

// Used twice: to leave out files that are already in place, and to check a finished download
// against several accepted digests. LibFile keeps no size, hence the 0.
bool present(const LibFile& f) {
  if (!f.anyOf.empty()) {
    auto got = fileSHA1(f.dest);
    return got.ok() && f.anyOf.count(*got);
  }
  return !needDownload(f.dest, f.sha1, 0);
}

Status extractLibrary(const ZipReader& zip, const LibFile& f) {
  std::string file = fs::path(f.dest).filename().string();
  auto idx = zip.find(f.entry);
  if (!idx) return err("安装器中没有 " + f.entry);
  auto bytes = zip.read(*idx, kEntryLimit);
  if (!bytes.ok()) return err(strf("读取安装器中的 %s 失败：%s", file.c_str(), bytes.msg().c_str()));
  // Compared in memory before anything is written, so a mismatch leaves the library folder as it
  // was.
  if (!f.sha1.empty() && sha1Hex(*bytes) != f.sha1) return err(strf("安装器中的 %s 校验失败", file.c_str()));
  if (Status st = makeDirs(fs::path(f.dest).parent_path().string()); !st.ok()) return st;
  // Written aside and renamed: never a half-written library under its name.
  return writeFileAtomic(f.dest, *bytes);
}

Status downloadLibrary(const LibFile& f) {
  // The profile names these addresses: outside content.
  const AddressPolicy reach = AddressPolicy::outside();
  auto got = downloadFirst(f.urls, f.dest, Expect{f.sha1, 0}, &reach);
  if (!got.ok()) return got.error();
  // The download compares with one digest at most, so a list of accepted ones is checked on the
  // finished file. A mismatch is deleted, so it doesn't stay under the library's name.
  if (!f.anyOf.empty() && !present(f)) {
    std::error_code ec;
    fs::remove(f.dest, ec);
    return err("SHA-1 校验失败");
  }
  return {};
}

// Puts the files that are not yet present in place, first those from the installer, then the
// downloads in parallel. A bad installer entry ends the work at once, while failed downloads are
// collected; the error then gives their number and the text of the first.
Status fetchLibraries(App& app, Task& task, const ZipReader& zip, const LibPlan& plan, Rollback& rollback) {
  std::vector<const LibFile*> todo;
  for (const auto& f : plan.files)
    if (!present(f)) todo.push_back(&f);
  // Listed before anything is written, so files finished before a cancel or a failure are removed
  // too. A file that already exists is not listed: it may be replaced, but a rollback doesn't
  // delete it.
  for (const LibFile* f : todo)
    if (!fs::exists(f->dest)) rollback.add(f->dest);
  task.progress.addTotal(static_cast<int64_t>(todo.size()));
  // The installer's own files first, on this thread: one archive reader.
  std::vector<const LibFile*> remote;
  for (const LibFile* f : todo) {
    if (task.Cancelled()) return err("任务已取消");
    if (f->entry.empty()) {
      remote.push_back(f);
      continue;
    }
    task.progress.setCurrent(fs::path(f->dest).filename().string());
    task.progress.addFile();
    if (Status st = extractLibrary(zip, *f); !st.ok()) return st;
    task.progress.addDone(1);
    task.progress.finishFile();
  }
  std::mutex mu;
  std::vector<std::string> failed;
  const Settings s = app.settings.get();
  // The function may run on several threads, each with its own index, and mu guards the shared
  // failed list. That list is read without the lock afterwards, which relies on downloadMany
  // returning only after its last call has ended.
  downloadMany(s.Threads, remote.size(), [&](size_t i) {
    if (task.Cancelled()) return;
    const LibFile& f = *remote[i];
    std::string file = fs::path(f.dest).filename().string();
    task.progress.setCurrent(file);
    task.progress.addFile();
    if (Status st = downloadLibrary(f); !st.ok()) {
      std::string text = strf("依赖库 %s 失败：%s", file.c_str(), st.msg().c_str());
      pushErr(text);
      std::lock_guard lk(mu);
      failed.push_back(text);
    } else {
      task.progress.addDone(1);
    }
    task.progress.finishFile();
  });
  // Asked before the failures are looked at: a cancelled run skips files without adding them to
  // failed and would otherwise pass as a success.
  if (task.Cancelled()) return err("任务已取消");
  if (!failed.empty()) return err(strf("%zu 个依赖库下载失败，%s", failed.size(), failed.front().c_str()));
  return {};
}

// The game's own mappings, which newer processors would fetch themselves:
// taken from the game's descriptor through the launcher's downloads.
Status downloadMappings(App& app, const std::string& mc, const std::string& dest) {
  auto m = loadManifest(app, false);
  if (!m.ok()) return err("获取映射表失败：" + m.msg());
  const VersionEntry* e = findVersion(*m, mc);
  if (!e) return err("获取映射表失败：版本列表中没有 " + mc);
  auto text = httpGet(e->URL);
  if (!text.ok()) return err("获取映射表失败：" + text.msg());
  auto doc = parseJson(*text);
  // Stays null when the text doesn't parse or when either level is missing or no object, so one
  // message covers these cases. Otherwise it points into doc, which must outlive it.
  const Json* dl = nullptr;
  if (doc.ok() && doc->is_object())
    if (auto d = doc->find("downloads"); d != doc->end() && d->is_object())
      if (auto c = d->find("client_mappings"); c != d->end() && c->is_object()) dl = &*c;
  if (!dl) return err("获取映射表失败：" + mc + " 的版本文件没有 client_mappings");
  std::string sha = toLowerAscii(jStr(*dl, "sha1"));
  // A file left by an earlier install is used again when it matches the digest, without a
  // download.
  if (!needDownload(dest, sha, 0)) return {};
  auto got =
      downloadFirst(sourcesFor(jStr(*dl, "url"), app.settings.get().Mirror), dest, Expect{sha, jInt(*dl, "size")});
  if (!got.ok()) return err("获取映射表失败：" + got.msg());
  return {};
}

// The processors of the client, every argument resolved before anything is
// downloaded or run, so a profile naming unknown keys or paths outside the
// folders fails first.
struct Processors {
  ProcessorContext ctx;
  std::vector<ProcessorRun> runs;
  // Only the path is settled here; runProcessors makes the copy once there is something to run.
  std::string gameJarCopy;
};

Result<Processors> prepareProcessors(App& app, const std::string& mc, const InstallProfile& profile,
                                     const std::string& installer, const std::string& scratch) {
  Processors out;
  ProcessorContext& ctx = out.ctx;
  // Both folders must be set before the loop over the profile's data, which resolves its values
  // against ctx.
  ctx.librariesDir = librariesDir(app);
  ctx.tempDir = joinPath(scratch, "data");
  out.gameJarCopy = joinPath(scratch, mc + ".jar");
  for (const auto& [key, value] : profile.Data) {
    auto v = resolveDataValue(value, ctx);
    if (!v.ok()) return v.error();
    ctx.vars[key] = *v;
  }
  // Set after the profile's own data, so a profile that defines ROOT or another of these keys is
  // overruled. Set before the processors are resolved, because their arguments refer to these
  // values.
  ctx.vars["SIDE"] = "client";
  ctx.vars["MINECRAFT_JAR"] = out.gameJarCopy;
  ctx.vars["MINECRAFT_VERSION"] = mc;
  ctx.vars["ROOT"] = app.gameDir();
  ctx.vars["INSTALLER"] = installer;
  ctx.vars["LIBRARY_DIR"] = ctx.librariesDir;
  for (const auto& p : profile.clientProcessors()) {
    auto run = resolveProcessor(p, ctx);
    if (!run.ok()) return run.error();
    // This step is not run as a processor: runProcessors downloads the mappings itself to the path
    // after "--output". That path comes from the profile, so one that is missing or lies outside
    // the library folder is refused here, before any download.
    if (run->task == "DOWNLOAD_MOJMAPS") {
      std::string target = argAfter(run->args, "--output");
      if (target.empty() || !pathWithin(ctx.librariesDir, target))
        return err("映射表的输出路径越出依赖库目录：" + target);
    }
    out.runs.push_back(std::move(*run));
  }
  return out;
}

// Bundles what runProcessors needs from installForge. It holds references only, so it must not
// outlive the objects it was built from.
struct ProcessorStage {
  App& app;
  Task& task;
  const std::string& mc;
  const InstallProfile& profile;
  const ZipReader& zip;
  Rollback& rollback;
};

// Carries out the prepared runs in the profile's order, since a later one may read what an earlier
// one wrote. Each run is either replaced by a download, skipped because its outputs are ready, or
// executed; the first failure ends the install.
Status runProcessors(const ProcessorStage& s, const Processors& procs, const VersionDetail& vanilla) {
  // Without processors neither the data files nor the copy of the game's jar is needed.
  if (procs.runs.empty()) return {};
  const std::string& libDir = procs.ctx.librariesDir;
  // The installer's data files, where the data map points.
  for (const auto& entry : dataEntries(s.profile)) {
    auto dest = joinInside(procs.ctx.tempDir, entry);
    if (!dest.ok()) return err("安装器的数据路径越出临时目录：" + entry);
    auto idx = s.zip.find(entry);
    if (!idx) return err("安装器中没有数据文件 " + entry);
    auto bytes = s.zip.read(*idx, kEntryLimit);
    if (!bytes.ok()) return err("读取安装器中的 " + entry + " 失败：" + bytes.msg());
    if (Status st = makeDirs(fs::path(*dest).parent_path().string()); !st.ok()) return st;
    if (Status st = writeFile(*dest, *bytes); !st.ok()) return st;
  }
  // Processors get a copy of the game's jar, never the shared one.
  std::string gameJar = joinPath(s.app.versionDir(s.mc), s.mc + ".jar");
  if (!isRegularFile(gameJar))
    return err(strf("找不到原版客户端 %s.jar，请先完整安装原版版本 %s", s.mc.c_str(), s.mc.c_str()));
  if (auto copied = copyFileData(gameJar, procs.gameJarCopy); !copied.ok())
    return err("复制原版客户端失败：" + copied.msg());

  s.task.progress.addTotal(static_cast<int64_t>(procs.runs.size()));
  // Stays empty until a processor really has to run, so an install whose outputs are all ready
  // needs no Java. The one found is then used for the later runs too.
  std::string java;
  int ran = 0, skipped = 0;
  for (const auto& run : procs.runs) {
    if (s.task.Cancelled()) return err("任务已取消");
    s.task.progress.addFile();
    // Must be asked before the run, as afterwards a file the processor made cannot be told from
    // one that was there. Those that exist after the step go into the rollback below.
    std::vector<std::string> fresh = freshPaths(run, libDir);
    if (run.task == "DOWNLOAD_MOJMAPS") {
      s.task.progress.setCurrent("官方映射表");
      if (Status st = downloadMappings(s.app, s.mc, argAfter(run.args, "--output")); !st.ok()) return st;
    } else if (outputsReady(run)) {
      skipped++;
      logf("安装处理器 %s 的输出已就绪，跳过", fs::path(run.jar).filename().string().c_str());
    } else {
      // The jar and its class path are checked first, so the error names the missing file instead
      // of coming from a Java that fails to start.
      if (!isRegularFile(run.jar)) return err("找不到安装处理器 " + fs::path(run.jar).filename().string());
      for (const auto& c : run.classpath)
        if (!isRegularFile(c)) return err("安装处理器缺少依赖库 " + fs::path(c).filename().string());
      auto main = jarMainClass(run.jar);
      if (!main.ok()) return main.error();
      if (java.empty()) {
        auto j =
            ensureJavaReady(s.app, vanilla.JavaVersion.Component, static_cast<int>(vanilla.JavaVersion.MajorVersion));
        if (!j.ok()) return err("准备运行安装处理器的 Java 失败：" + j.msg());
        java = *j;
      }
      // An output that does not check is made anew.
      for (const auto& [path, sha] : run.outputs)
        if (isRegularFile(path)) {
          std::error_code ec;
          fs::remove(path, ec);
        }
      s.task.progress.setCurrent(*main);
      // The folder passed on is the scratch folder, the parent of tempDir, so it goes away with
      // the install. The callback lets a cancel be noticed while the processor is still running.
      ProcessorExec exec{java, fs::path(procs.ctx.tempDir).parent_path().string(),
                         [&t = s.task] { return t.Cancelled(); }};
      if (Status st = runProcessor(run, *main, exec, libDir); !st.ok()) return st;
      ran++;
    }
    for (const auto& f : fresh)
      if (isRegularFile(f)) s.rollback.add(f);
    // Skipped steps count as done too, so the progress reaches the total added before the loop.
    s.task.progress.addDone(1);
    s.task.progress.finishFile();
  }
  logf("安装处理器：运行 %d 个，输出已就绪而跳过 %d 个", ran, skipped);
  return {};
}

// Takes digest and jar from the same address, in the order set by the mirror setting, and moves to
// the next address when either fails.
Status downloadInstaller(App& app, const std::string& kind, const std::string& mc, const Build& b,
                         const std::string& dest) {
  InstallerURLs urls = installerURLs(kind, mc, b.artifact);
  std::vector<std::string> order = {urls.official, urls.mirror};
  if (app.settings.get().Mirror == "bmclapi") std::swap(order[0], order[1]);
  Error last = err("");
  for (const auto& url : order) {
    auto sha = publishedSha1(url);
    // An address whose digest request fails is not used at all. One that publishes none gives an
    // empty digest and is still tried, with a line in the log.
    if (!sha.ok()) {
      last = sha.error();
      continue;
    }
    auto got = httpDownloadTo(url, dest, Expect{*sha, 0});
    if (got.ok()) {
      if (sha->empty()) logf("%s 没有发布校验值，安装器未经校验", url.c_str());
      return {};
    }
    last = got.error();
  }
  return err("下载安装器失败：" + last.msg);
}

}  // namespace

Status installForge(App& app, Task& task, const std::string& kind, const std::string& mc, const std::string& loader) {
  // The vanilla version is needed throughout: its Java version runs the processors, its jar is
  // their input, and its descriptor is used to complete the new version's arguments.
  auto vanilla = readVersionJSON(app, mc);
  if (!vanilla.ok()) return err(strf("请先安装原版版本 %s：%s", mc.c_str(), vanilla.msg().c_str()));

  task.setStage("下载安装器");
  auto build = findBuild(kind, mc, loader);
  if (!build.ok()) return build.error();
  // One install runs at a time: its scratch folder is the only one.
  Scratch scratch(joinPath(app.cacheDir(), "loader-install"));
  if (Status st = makeDirs(scratch.dir()); !st.ok()) return st;
  const std::string installer = joinPath(scratch.dir(), "installer.jar");
  task.progress.addTotal(1);
  task.progress.setCurrent(fs::path(installerURLs(kind, mc, build->artifact).official).filename().string());
  task.progress.addFile();
  if (Status st = downloadInstaller(app, kind, mc, *build, installer); !st.ok()) return st;
  task.progress.addDone(1);
  task.progress.finishFile();
  if (task.Cancelled()) return err("任务已取消");

  // Read, never run, until the installer is known to be for this game version.
  auto zip = ZipReader::openFile(installer);
  if (!zip.ok()) return err("安装器不是有效的压缩包：" + zip.msg());
  auto profileText = entryText(*zip, "install_profile.json");
  if (!profileText.ok())
    return err(strf("%s %s 的安装器没有可读的 install_profile.json，这一代安装器不受支持", build->title.c_str(),
                    loader.c_str()));
  auto profileDoc = parseJson(*profileText);
  if (!profileDoc.ok()) return err("安装配置 install_profile.json 无法解析：" + profileDoc.msg());
  auto profile = readInstallProfile(*profileDoc);
  if (!profile.ok()) return profile.error();
  if (profile->Minecraft != mc)
    return err(strf("安装器适用于 %s，与所选的 %s 不符", profile->Minecraft.c_str(), mc.c_str()));

  // A legacy profile holds the version document itself. Others name an entry of the jar, and its
  // leading slashes are dropped to match the names in the archive: "/version.json" becomes
  // "version.json".
  Json versionDoc = profile->VersionInfo;
  if (profile->Kind != InstallerKind::Legacy) {
    std::string entry = profile->JsonPath;
    while (startsWith(entry, "/")) entry.erase(0, 1);
    auto text = entryText(*zip, entry);
    if (!text.ok()) return err("读取版本文件失败：" + text.msg());
    auto doc = parseJson(*text);
    if (!doc.ok()) return err("版本文件 " + entry + " 无法解析：" + doc.msg());
    versionDoc = std::move(*doc);
  }
  auto version = readForgeVersion(versionDoc, mc);
  if (!version.ok()) return version.error();
  // The id becomes a folder name and a file name, so it must be a valid one. The id of the game
  // version itself would write over the vanilla install.
  if (!validVersionId(version->ID) || version->ID == mc) return err("安装器给出的版本名无效：" + version->ID);

  // Every processor argument resolves before anything is written.
  auto procs = prepareProcessors(app, mc, *profile, installer, scratch.dir());
  if (!procs.ok()) return procs.error();

  task.setStage("下载依赖库");
  // Must exist before the first library is written. From here on, each return before keep()
  // deletes the listed files.
  Rollback rollback(librariesDir(app));
  auto plan = planLibraries(*profile, *version, *zip, librariesDir(app), app.settings.get().Mirror);
  if (!plan.ok()) return plan.error();
  if (Status st = fetchLibraries(app, task, *zip, *plan, rollback); !st.ok()) return st;

  task.setStage("运行安装处理器");
  ProcessorStage stage{app, task, mc, *profile, *zip, rollback};
  if (Status st = runProcessors(stage, *procs, *vanilla); !st.ok()) return st;
  // The last point at which a cancel is noticed; after it the version folder is written to the
  // end.
  if (task.Cancelled()) return err("任务已取消");

  // Last: the version the lists offer appears only once everything it needs is there.
  prependParentArguments(*version, *vanilla);
  if (Status st = makeDirs(app.versionDir(version->ID)); !st.ok()) return st;
  // The game's jar also goes beside the new version under the version's own
  // name: newer bootstraps keep "<version id>.jar" off the module path by
  // that name, and the parent's jar under its own name would be loaded twice.
  const std::string ownJar = joinPath(app.versionDir(version->ID), version->ID + ".jar");
  TempFile jarAside(asideName(ownJar));
  if (auto copied = copyFileData(joinPath(app.versionDir(mc), mc + ".jar"), jarAside.path()); !copied.ok())
    return err("复制客户端 jar 失败：" + copied.msg());
  std::error_code ec;
  // The rename puts the jar under its final name only when the copy is complete, so a broken copy
  // is not found there.
  fs::rename(jarAside.path(), ownJar, ec);
  if (ec) return err("写入客户端 jar 失败：" + ec.message());
  // The file has left its aside name, so the guard has nothing more to clean up.
  jarAside.release();
  if (Status st = writeFileAtomic(app.versionJSONPath(version->ID), dumpIndented(versionDetailToJson(*version)));
      !st.ok()) {
    // The rollback covers the library folder only, so the jar placed beside the version is removed
    // here when its JSON cannot be written.
    fs::remove(ownJar, ec);
    return st;
  }
  // Called only after the JSON is in place; from here the new library files belong to a finished
  // install.
  rollback.keep();
  logf("已安装 %s 加载器 %s（版本 %s，依附 %s）", kind.c_str(), loader.c_str(), version->ID.c_str(), mc.c_str());
  return {};
}
