// Version installation: descriptor, client, libraries, asset index and
// objects, the legacy asset tree and a Java runtime, as one task.
#include "versions/install.h"

#include <set>
#include <unordered_map>

#include "app/app.h"
#include "versions/installed.h"
#include "app/log.h"
#include "app/task.h"
#include "base/files.h"
#include "base/strings.h"
#include "java/java.h"
#include "java/ready.h"
#include "net/http.h"
#include "net/sources.h"
#include "versions/manifest.h"

namespace {

bool isHex40(const std::string& s) {
  if (s.size() != 40) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

struct LibJob {
  std::string url, dest;
  Expect expect;
  bool native = false;
};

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
  const AssetIndex& ai = d.AssetIndex;
  if (ai.ID.empty()) return {};
  auto indexFile = joinInside(joinPath(assetDir, "indexes"), ai.ID + ".json");
  if (!indexFile.ok() || !isPlainName(ai.ID)) return err("获取资源索引失败：" + std::string("非法路径：") + ai.ID);
  if (needDownload(*indexFile, ai.Sha1, ai.Size)) {
    plan.total += ai.Size;
    plan.indexBytes = ai.Size;
  }
  if (ai.URL.empty()) return {};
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
  plan.index.Virtual = plan.index.Virtual || ai.Virtual;
  plan.index.MapToResources = plan.index.MapToResources || ai.MapToResources;

  std::set<std::string> seen;
  for (const auto& o : plan.index.objects) {
    auto dest = assetObjectPath(assetDir, o.hash);
    if (!dest.ok()) {
      pushErr(strf("资源 %s 失败：%s", o.hash.substr(0, 8).c_str(), dest.msg().c_str()));
      continue;
    }
    if (isRegularFile(*dest)) continue;
    plan.total += o.size;
    if (seen.insert(o.hash).second) plan.missing.push_back(o);
  }
  return {};
}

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

void downloadLibraries(App& app, Task& task, const Plan& plan) {
  const std::string game = app.gameDir();
  const Settings s = app.settings.get();
  downloadMany(
      s.Threads, plan.libs.size(),
      [&](size_t i) {
        if (task.Cancelled()) return;
        const LibJob& job = plan.libs[i];
        std::string url = rewriteLibURL(job.url, s.Mirror);
        task.progress.setCurrent(fs::path(job.dest).lexically_relative(game).generic_string());
        task.progress.addFile();
        auto got = httpDownloadTo(url, job.dest, job.expect);
        if (got.ok())
          task.progress.addDone(*got);
        else
          pushErr(strf("依赖库 %s 失败：%s", fileName(job.dest).c_str(), got.msg().c_str()));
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

namespace {

// Reads an asset index as it streams through the parser: a document tree of
// its thousands of "objects" keys costs more than the rest of the planning.
// Same reading as the lenient field readers over the whole document: a key
// given twice keeps its first place and its last value, a field of another
// type reads as empty, entries that are not objects are left out.
class IndexReader : public nlohmann::json_sax<Json> {
 public:
  AssetIndexFile out;
  bool topIsObject = false;
  std::string error;

  bool null() override { return scalar(Kind::Other); }
  bool boolean(bool v) override {
    flag_ = v;
    return scalar(Kind::Bool);
  }
  bool number_integer(number_integer_t v) override {
    num_ = v;
    return scalar(Kind::Number);
  }
  bool number_unsigned(number_unsigned_t v) override {
    num_ = static_cast<int64_t>(v);
    return scalar(Kind::Number);
  }
  bool number_float(number_float_t v, const string_t&) override {
    num_ = truncatedInt(v);
    return scalar(Kind::Number);
  }
  bool string(string_t& v) override {
    str_ = std::move(v);
    return scalar(Kind::String);
  }
  bool binary(binary_t&) override { return scalar(Kind::Other); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) topIsObject = true;
    if (depth_ == 1 && key1_ == "objects") {
      inObjects_ = true;
      out.objects.clear();
      alive_.clear();
      where_.clear();
    } else if (depth_ == 2 && inObjects_) {
      entryOpen_ = true;
      hash_.clear();
      size_ = 0;
    } else {
      scalar(Kind::Other);
    }
    depth_++;
    return true;
  }
  bool end_object() override {
    depth_--;
    if (depth_ == 2 && entryOpen_) {
      entryOpen_ = false;
      put(AssetObject{name_, hash_, size_});
    }
    if (depth_ == 1) inObjects_ = false;
    return true;
  }
  bool start_array(std::size_t) override {
    scalar(Kind::Other);
    depth_++;
    return true;
  }
  bool end_array() override {
    depth_--;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) key1_ = k;
    else if (depth_ == 2 && inObjects_) name_ = k;
    else if (depth_ == 3 && entryOpen_) key3_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  enum class Kind { Bool, Number, String, Other };

  // A value (or the start of a container) at the current depth.
  bool scalar(Kind kind) {
    if (depth_ == 1) {
      if (key1_ == "virtual") out.Virtual = kind == Kind::Bool && flag_;
      else if (key1_ == "map_to_resources") out.MapToResources = kind == Kind::Bool && flag_;
      else if (key1_ == "objects") {
        out.objects.clear();
        alive_.clear();
        where_.clear();
      }
    } else if (depth_ == 2 && inObjects_) {
      drop(name_);
    } else if (depth_ == 3 && entryOpen_) {
      if (key3_ == "hash") hash_ = kind == Kind::String ? str_ : std::string();
      else if (key3_ == "size") size_ = kind == Kind::Number ? num_ : 0;
    }
    return true;
  }
  void put(AssetObject o) {
    auto [it, fresh] = where_.try_emplace(o.name, out.objects.size());
    if (fresh) {
      out.objects.push_back(std::move(o));
      alive_.push_back(true);
    } else {
      out.objects[it->second] = std::move(o);
      alive_[it->second] = true;
    }
  }
  // A name whose last value is not an object has no entry, but holds its place.
  void drop(const std::string& name) {
    auto [it, fresh] = where_.try_emplace(name, out.objects.size());
    if (fresh) {
      out.objects.push_back(AssetObject{name, {}, 0});
      alive_.push_back(false);
    } else {
      alive_[it->second] = false;
    }
  }

 public:
  std::vector<AssetObject> objects() {
    std::vector<AssetObject> kept;
    kept.reserve(out.objects.size());
    for (size_t i = 0; i < out.objects.size(); i++)
      if (alive_[i]) kept.push_back(std::move(out.objects[i]));
    return kept;
  }

 private:
  int depth_ = 0;
  bool inObjects_ = false, entryOpen_ = false, flag_ = false;
  int64_t num_ = 0, size_ = 0;
  std::string str_, key1_, key3_, name_, hash_;
  std::unordered_map<std::string, size_t> where_;
  std::vector<bool> alive_;
};

}  // namespace

Result<AssetIndexFile> parseAssetIndex(const std::string& text) {
  IndexReader r;
  if (!Json::sax_parse(text, &r)) return err(r.error.empty() ? std::string("资源索引格式错误") : r.error);
  if (!r.topIsObject) return err("资源索引格式错误");
  r.out.objects = r.objects();
  return std::move(r.out);
}

Result<std::string> assetObjectPath(const std::string& assetDir, const std::string& hash) {
  if (!isHex40(hash)) return err("资源哈希无效：" + hash);
  return joinPath(assetDir, "objects", hash.substr(0, 2), hash);
}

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
    if (isRegularFile(*target)) continue;
    auto bytes = readFile(*src);
    if (!bytes.ok()) continue;
    if (!makeDirs(fs::path(*target).parent_path().string()).ok()) continue;
    if (writeFileAtomic(*target, *bytes).ok()) copied++;
  }
  return copied;
}

Status installVersion(App& app, Task& task, const VersionEntry& entry) {
  auto fetched = fetchVersionJSON(app, entry);
  if (!fetched.ok()) return fetched.error();
  const VersionDetail& d = *fetched;
  // The id names the folder everything is written to.
  if (!validVersionId(d.ID)) return err("版本 id 无效：" + d.ID);

  const std::string versionDir = app.versionDir(d.ID);
  if (Status st = makeDirs(versionDir); !st.ok()) return err("创建版本目录失败：" + st.msg());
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

  if (plan.index.Virtual || plan.index.MapToResources) {
    task.setStage("整理旧版资源");
    virtualizeAssets(assetDir, plan.index);
  }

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

Result<Json> startInstall(App& app, const std::string& id) {
  if (id.empty()) return badRequest("缺少版本 id");
  if (TaskPtr running = app.tasks.current(); running && running->status() == "running")
    return busy("已有任务在进行：" + running->Title);
  auto m = loadManifest(app, false);
  if (!m.ok()) return m.error();
  const VersionEntry* found = findVersion(*m, id);
  if (!found) return notFound("版本不存在");
  VersionEntry entry = *found;
  // The busy check above answers early; this claim is the one that counts
  // when two requests arrive together.
  TaskPtr running;
  auto claimed = app.tasks.claim("install", "安装 " + id, &running);
  if (!claimed.ok()) return busy("已有任务在进行：" + (running ? running->Title : std::string()));
  TaskPtr task = *claimed;
  logf("开始安装 %s", id.c_str());
  Json snap = task->snapshot();
  runTask(task, TaskSpec{"install", "安装 " + id, true,
                         [&app, entry](Task& t) { return installVersion(app, t, entry); },
                         [&app] { clearJavaCache(app); }, true});
  return snap;
}
