/*
 * Runs a Java tool as a child process and judges the run by its exit code and by the files it
 * leaves. In runProcessor one thread per output stream feeds the log and a shared Tail, another
 * waits for the exit, and the calling thread polls for cancellation. The paths that do not exist
 * yet are noted before the start, so that a failed run can be undone without touching older files.
 */
#include "loaders/forgeproc.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "app/log.h"
#include "archive/zipread.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/strings.h"
#include "launch/output.h"
#include "net/http.h"
#include "platform/host.h"
#include "platform/process.h"

namespace {

constexpr size_t kTailLines = 12;

// The last lines a processor printed, for the error of a failed run.
class Tail {
 public:
  // Both reader threads add lines here, hence the lock; output and error lines mix in order of
  // arrival.
  void add(const std::string& line) {
    std::lock_guard lk(mu_);
    lines_.push_back(line);
    if (lines_.size() > kTailLines) lines_.pop_front();
  }
  std::string text() const {
    std::lock_guard lk(mu_);
    return join(std::vector<std::string>(lines_.begin(), lines_.end()), "\n");
  }

 private:
  mutable std::mutex mu_;
  std::deque<std::string> lines_;
};

// Thread body for one stream. It returns when a read gives zero or less, at the end of the stream
// or on an error. child and tail are borrowed and must outlive the thread.
void forward(ChildProcess* child, ChildStream which, const std::string& label, Tail* tail) {
  LineSplitter splitter(4096);
  auto emit = [&](const std::string& line) {
    tail->add(line);
    logf("[%s] %s", label.c_str(), line.c_str());
  };
  std::string buf(16 * 1024, '\0');
  for (;;) {
    int64_t n = child->read(which, buf.data(), buf.size());
    if (n <= 0) break;
    splitter.feed(std::string_view(buf.data(), static_cast<size_t>(n)), emit);
  }
  splitter.finish(emit);
}

std::string shortName(const std::string& mainClass) {
  auto dot = mainClass.rfind('.');
  return dot == std::string::npos ? mainClass : mainClass.substr(dot + 1);
}

// The error_code overload reports failures without throwing, and the code is ignored: a file that
// cannot be removed must not hide the error being returned.
void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

Result<std::string> jarMainClass(const std::string& jarPath) {
  auto zip = ZipReader::openFile(jarPath);
  if (!zip.ok()) return err("无法读取安装处理器 " + fs::path(jarPath).filename().string() + "：" + zip.msg());
  std::string main;
  // A manifest that is absent, unreadable or over 1 MiB leaves main empty and ends in the same
  // error as one without the entry.
  if (auto idx = zip->find("META-INF/MANIFEST.MF"))
    if (auto text = zip->read(*idx, 1 << 20); text.ok()) main = manifestMainClass(*text);
  if (main.empty()) return err("安装处理器 " + fs::path(jarPath).filename().string() + " 没有 Main-Class");
  return main;
}

bool outputsReady(const ProcessorRun& run) {
  if (run.outputs.empty()) return false;
  for (const auto& [path, sha] : run.outputs)
    if (needDownload(path, sha, 0)) return false;
  return true;
}

bool readableArchive(const std::string& path) {
  auto zip = ZipReader::openFile(path);
  // An archive without entries counts as unreadable, as does one with an entry that fails to read
  // within the 2 GiB limit.
  if (!zip.ok() || zip->count() == 0) return false;
  for (size_t i = 0; i < zip->count(); i++)
    if (!zip->isDir(i) && !zip->read(i, uint64_t(1) << 31).ok()) return false;
  return true;
}

Status checkOutputs(const ProcessorRun& run, const std::string& label) {
  for (const auto& [path, sha] : run.outputs) {
    std::string name = fs::path(path).filename().string();
    if (!isRegularFile(path)) return err(strf("安装处理器 %s 没有生成 %s", label.c_str(), name.c_str()));
    if (sha.empty()) continue;
    auto got = fileSHA1(path);
    if (got.ok() && *got == sha) continue;
    // Only jars get this second chance; any other file with a different checksum fails, and so
    // does one that could not be hashed.
    if (got.ok() && endsWith(toLowerAscii(path), ".jar") && readableArchive(path)) {
      logf("%s 的内容与安装器记录的校验值不同，但是完整可读的压缩包（运行时压缩方式不同），已接受", name.c_str());
      continue;
    }
    // Deleted here because the caller's clean-up covers only files that were absent before the
    // run, and this one may be older.
    removeQuietly(path);
    return err(strf("安装处理器 %s 的输出 %s 校验失败：期望 %s 实际 %s", label.c_str(), name.c_str(), sha.c_str(),
                    got.ok() ? got->c_str() : got.msg().c_str()));
  }
  return {};
}

std::vector<std::string> freshPaths(const ProcessorRun& run, const std::string& librariesDir) {
  std::vector<std::string> fresh;
  for (const auto& [path, sha] : run.outputs)
    if (!fs::exists(path)) fresh.push_back(path);
  // Arguments may be options or plain words, so only absolute paths inside the library folder
  // count. The search avoids listing an output twice when it is also passed as an argument.
  for (const auto& a : run.args)
    if (fs::path(a).is_absolute() && pathWithin(librariesDir, a) && !fs::exists(a) &&
        std::find(fresh.begin(), fresh.end(), a) == fresh.end())
      fresh.push_back(a);
  return fresh;
}

Status runProcessor(const ProcessorRun& run, const std::string& mainClass, const ProcessorExec& exec,
                    const std::string& librariesDir) {
  const std::string label = shortName(mainClass);
  // Removed again when the run does not finish well.
  std::vector<std::string> fresh = freshPaths(run, librariesDir);
  // An argument may name a folder, which the regular-file test leaves in place.
  auto cleanUp = [&] {
    for (const auto& f : fresh)
      if (isRegularFile(f)) removeQuietly(f);
  };

  std::vector<std::string> cp = run.classpath;
  cp.push_back(run.jar);
  ProcessSpec spec;
  spec.program = exec.java;
  // The class is named explicitly since "java -jar" would ignore the class path given with "-cp".
  spec.args = {"-cp", join(cp, hostProfile().classpathSep), mainClass};
  spec.args.insert(spec.args.end(), run.args.begin(), run.args.end());
  spec.workDir = exec.workDir;
  // A JVM takes extra options from this variable, so the processor is given an empty one.
  spec.env.emplace_back("JAVA_TOOL_OPTIONS", "");
  logf("运行安装处理器 %s", mainClass.c_str());
  auto started = ChildProcess::start(spec);
  if (!started.ok()) return err(strf("安装处理器 %s 无法启动：%s", label.c_str(), started.msg().c_str()));
  std::unique_ptr<ChildProcess> child = std::move(*started);

  Tail tail;
  std::thread out(forward, child.get(), ChildStream::Out, label, &tail);
  std::thread errs(forward, child.get(), ChildStream::Err, label, &tail);
  std::atomic<bool> ended{false};
  // Waiting blocks, so it has its own thread and the loop below can look for cancellation every 50
  // ms.
  std::thread waiter([&] {
    child->waitEnded();
    ended = true;
  });
  bool killed = false;
  while (!ended) {
    // The kill is sent once; the loop then goes on until the process has really ended.
    if (!killed && exec.cancelled && exec.cancelled()) {
      child->killTree();
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  waiter.join();
  // The pipes close with the last process that holds them: end the tree so
  // a helper it left behind cannot keep the readers waiting.
  child->killTree();
  // Both readers use child and tail through plain pointers, so they are joined before either goes
  // away, and the tail is complete when the error text is built.
  out.join();
  errs.join();
  ChildExit exit = child->collect();

  // Tested before the exit code, since a killed process would otherwise be reported as a failed
  // one.
  if (killed) {
    cleanUp();
    return err("任务已取消");
  }
  if (exit.code != 0 || !exit.error.empty()) {
    cleanUp();
    std::string last = tail.text();
    return err(strf("安装处理器 %s 失败（退出代码 %lld）%s%s", mainClass.c_str(), static_cast<long long>(exit.code),
                    last.empty() ? "" : "：\n", last.c_str()));
  }
  // A zero exit code is not enough. One bad output removes all files new in this run, including
  // those that passed.
  if (Status st = checkOutputs(run, label); !st.ok()) {
    cleanUp();
    return st;
  }
  return {};
}
