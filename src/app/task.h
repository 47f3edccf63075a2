#pragma once
// Background tasks with progress, the one-running-task rule, and the runner
// every task starter uses.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/json.h"
#include "base/result.h"

class Progress {
 public:
  Progress();
  void addTotal(int64_t n) { total_ += n; }
  void addDone(int64_t n) { done_ += n; }
  void addFile() { files_++; }
  void finishFile() { fileDone_++; }
  void setCurrent(std::string text);
  int64_t total() const { return total_; }
  int64_t done() const { return done_; }
  int64_t files() const { return files_; }
  int64_t fileDone() const { return fileDone_; }
  std::string current() const;
  Json snapshot() const;
  // Snapshot arithmetic, separated so it can be checked without a clock.
  static Json snapshotOf(int64_t total, int64_t done, int64_t files, int64_t fileDone, double elapsedSec,
                         const std::string& current);

 private:
  std::atomic<int64_t> total_{0}, done_{0}, files_{0}, fileDone_{0};
  mutable std::mutex curMu_;
  std::string current_;
  std::chrono::steady_clock::time_point startedAt_;
};

enum class TaskStatus { Running, Done, Failed, Canceled };
// The name a snapshot gives the page: "running", "done", "failed", "canceled".
const char* taskStatusName(TaskStatus s);

class Task {
 public:
  // A title names outside things (versions, components); longer ones are cut.
  static constexpr size_t kMaxTitleBytes = 200;
  Task(std::string kind, std::string title);
  const std::string ID, Kind, Title;
  Progress progress;

  void setStage(const std::string& stage);  // also broadcasts "task"
  void Cancel() { cancel_ = true; }
  bool Cancelled() const { return cancel_; }
  Json snapshot() const;
  TaskStatus status() const;
  // Runner end: failed with err, canceled, or done with stage "完成".
  void finish(const Status& result, bool honoursCancel);

 private:
  mutable std::mutex mu_;
  TaskStatus status_ = TaskStatus::Running;
  std::string error_, stage_ = "准备中";
  std::atomic<bool> cancel_{false};
};

using TaskPtr = std::shared_ptr<Task>;

using TaskJob = std::function<Status(Task&)>;

// How a task's runner ends it.
struct TaskOptions {
  // A cancelled task ends "canceled" rather than "done".
  bool honoursCancel = false;
  // Broadcast the snapshot once more as the runner's last act.
  bool finalBroadcast = false;
  // Runs after the end broadcast (the installation empties the Java cache).
  std::function<void()> afterEnd = nullptr;
};

// The current task slot of the App.
class TaskSlot {
 public:
  TaskPtr current() const;
  // One-running-task rule as one step: fails (with the running task) when a
  // task is running, else installs a new one and returns it.
  Result<TaskPtr> claim(const std::string& kind, const std::string& title, TaskPtr* running = nullptr);
  // The task's runner is done with it: its record goes.
  void finished(const TaskPtr& task);

  // A running task is recorded in file (kind and title) until it ends, so
  // that a process killed meanwhile can be told of at the next start. Returns
  // the title of the task such a process left running (the record is then
  // gone: it is told once), or "" when there is none.
  std::string keepRecordIn(const std::string& file);

 private:
  mutable std::mutex mu_;
  TaskPtr task_;
  std::string recordFile_;  // set once, before any task
};

// The one way a task starts: claims slot for a new task of kind and title
// and runs job for it on a thread of its own; the reply is the new task's
// snapshot, taken before it starts. When a task is running the claim fails
// (busy) and *running, when given, is that task.
Result<Json> startTask(TaskSlot& slot, const std::string& kind, const std::string& title, TaskJob job,
                       TaskOptions options = {}, TaskPtr* running = nullptr);
// The same on the caller's thread, which gets the job's result. When a task
// is running, job runs for that one (its progress shows there) and leaves its
// status alone.
Status runTaskHere(TaskSlot& slot, const std::string& kind, const std::string& title, const TaskJob& job,
                   const TaskOptions& options = {});
