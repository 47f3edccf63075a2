#include "update/apply.h"

#include "app/log.h"
#include "base/files.h"
#include "base/strings.h"
#include "net/transport.h"
#include "platform/os.h"
#include "platform/selfswap.h"
#include "update/fetch.h"

namespace {

// The package is a short list; a bigger one is not a package.
constexpr int64_t kPackageMax = 16 << 20;

// A staging folder inside the installation, so that every swap is a rename
// on one file system and can be undone.
Result<std::string> makeStaging(const std::string& installDir) {
  auto dir = makeAsideDir(joinPath(installDir, ".tovra_upd"));
  if (!dir) return err("无法创建升级暂存目录: " + dir.msg());
  return dir;
}

struct Job {
  DefFile entry;
  std::string dest;  // for the running executable: its path + ".new"
  std::string temp;  // downloaded file (add/replace)
};

// What phase two did, so that a failure can be walked back.
struct Undo {
  std::string dest, backup;  // backup empty: dest did not exist before
  bool placed = false;       // a new file was put at dest
};

Status swapIn(std::vector<Job>& jobs, const std::string& staging, std::vector<Undo>& done,
              std::vector<std::string>& madeDirs) {
  for (size_t i = 0; i < jobs.size(); i++) {
    Job& j = jobs[i];
    std::error_code ec;
    fs::path parent = fs::path(j.dest).parent_path();
    // Remember each folder created, outermost first, to remove on failure.
    std::vector<std::string> missing;
    for (fs::path p = parent; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) missing.push_back(p.string());
    if (Status st = makeDirs(parent.string()); !st) return st;
    madeDirs.insert(madeDirs.end(), missing.rbegin(), missing.rend());

    Undo u{j.dest, "", false};
    if (fs::symlink_status(j.dest, ec).type() != fs::file_type::not_found) {
      if (fs::is_directory(fs::symlink_status(j.dest, ec))) return err("目标是目录: " + j.entry.Path);
      u.backup = joinPath(staging, strf("backup_%zu", i));
      fs::rename(j.dest, u.backup, ec);
      if (ec) return err(strf("文件 %s: %s", j.entry.Path.c_str(), ec.message().c_str()));
    }
    done.push_back(u);
    if (j.entry.Action == "delete") continue;
    fs::rename(j.temp, j.dest, ec);
    if (ec) return err(strf("文件 %s: %s", j.entry.Path.c_str(), ec.message().c_str()));
    done.back().placed = true;
  }
  return {};
}

void undo(const std::vector<Undo>& done, const std::vector<std::string>& madeDirs) {
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    std::error_code ec;
    if (it->placed) fs::remove(it->dest, ec);
    if (!it->backup.empty()) fs::rename(it->backup, it->dest, ec);
  }
  for (auto it = madeDirs.rbegin(); it != madeDirs.rend(); ++it) {
    std::error_code ec;
    fs::remove(*it, ec);  // only when empty
  }
}

}  // namespace

bool entryForHost(const std::string& os, const HostProfile& host) {
  if (os.empty()) return true;
  size_t dash = os.find('-');
  std::string sys = os.substr(0, dash);
  std::string arch = dash == std::string::npos ? "" : os.substr(dash + 1);
  return sys == host.updateOs && (arch.empty() || arch == host.updateArch);
}

Result<DefUpdate> applyPackage(const ApplyTarget& target, const Announcement& announced) {
  const FileEnt& package = announced.package;
  auto staging = makeStaging(target.installDir);
  if (!staging) return staging.error();
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{*staging};

  // The package itself: verified against its announcement before it is read.
  auto pkgFile = downloadTo(package.URL, package.Size, package.Sha256, *staging);
  if (!pkgFile) return pkgFile.error();
  std::error_code ec;
  if (static_cast<int64_t>(fs::file_size(*pkgFile, ec)) > kPackageMax) return err(".defupdate 不是有效 JSON: 文件过大");
  auto text = readFile(*pkgFile);
  if (!text) return text.error();
  auto pkg = decodeDefUpdate(*text);
  if (!pkg) return pkg.error();
  // An older package, once signed and published, must not be applied again
  // in place of the one announced.
  if (pkg->Version != announced.version)
    return err(
        strf("增量升级包的版本 %s 与公布的版本 %s 不一致，已拒绝", pkg->Version.c_str(), announced.version.c_str()));

  // Phase one: every destination checked and every file downloaded and
  // verified, before anything in the installation is touched.
  std::string exeName = fs::path(target.exePath).filename().string();
  std::vector<Job> jobs;
  for (const auto& f : pkg->Files) {
    if (!entryForHost(f.OS)) continue;
    if (f.Action != "add" && f.Action != "replace" && f.Action != "delete")
      return err(strf("未知动作 \"%s\"（文件 %s）", f.Action.c_str(), f.Path.c_str()));
    auto dest = updateDestination(target.installDir, f.Path);
    if (!dest) return dest.error();
    Job j{f, *dest, ""};
    if (f.Action != "delete") {
      if (!exeName.empty() && equalsFoldAscii(fs::path(*dest).filename().string(), exeName)) j.dest += ".new";
      auto tmp = downloadTo(resolveURL(package.URL, f.URL), f.Size, f.Sha256, *staging);
      if (!tmp) return err(strf("文件 %s: %s", f.Path.c_str(), tmp.msg().c_str()));
      j.temp = *tmp;
      // Downloads are created private; an installed file is readable, and
      // the staged executable runnable.
      fs::permissions(j.temp, j.dest != *dest ? fs::perms(0755) : fs::perms(0644), fs::perm_options::replace, ec);
    }
    jobs.push_back(std::move(j));
  }

  // Phase two: swap in; on any failure put everything back.
  std::vector<Undo> done;
  std::vector<std::string> madeDirs;
  if (Status st = swapIn(jobs, *staging, done, madeDirs); !st) {
    undo(done, madeDirs);
    return st.error();
  }
  return pkg;
}

Status applyDefUpdate(App& app, const std::string& url) {
  auto& part = app.part<UpdatePart>();
  std::lock_guard apply(part.applyMu);
  std::optional<Announcement> announced = part.announced();
  if (!announced) return err("尚未检查到可用的增量升级包，请先检查更新");
  if (announced->package.URL != url) return err("增量升级包地址与检查更新时公布的不一致，已拒绝：" + url);
  if (announced->package.Sha256.empty()) return err("检查更新时公布的增量升级包没有 sha256，无法校验，已拒绝");

  std::string exe = exePath();
  auto pkg = applyPackage(ApplyTarget{exeDir(), exe}, *announced);
  if (!pkg) return pkg.error();
  // The staged executable takes its place now, so the next start runs it
  // (the running image keeps its own file); should that fail, the start-up
  // tries again.
  if (std::string swapped = completeStagedSwap(exe); !swapped.empty()) logf("%s", swapped.c_str());
  Status saved;
  app.settings.update(
      [&](Settings& s) {
        s.LatestVersion = pkg->Version;
        s.LatestNotice = pkg->Note;
      },
      &saved);
  return saved;
}
