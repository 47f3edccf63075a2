/*
 * Runs one background job at a time and publishes its state as JSON. Both starters claim the slot,
 * run the job, end the task, broadcast its snapshot and then drop the slot's record file;
 * startTask does this on a detached thread, runTaskHere on the caller's. Locks nest in one
 * direction, slot, then task, then progress text. The mutexes are not recursive, so code holding
 * one must not call a method that takes it again.
 */
#include "app/task.h"

#include <thread>

#include "app/log.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"

Progress::Progress() : startedAt_(std::chrono::steady_clock::now()) {}

void Progress::setCurrent(std::string text) {
  std::string clipped = clipUtf8(text, Task::kMaxTitleBytes);
  std::lock_guard lk(curMu_);
  current_ = std::move(clipped);
}

std::string Progress::current() const {
  std::lock_guard lk(curMu_);
  return current_;
}

// A total of 200 with 50 done after 2 s gives percent 25 and speed 25 per second. A total below 1
// leaves percent at 0, and done past total is capped at 100. Speed stays 0 for the first 0.2 s,
// where dividing by a tiny time would give wild values.
Json Progress::snapshotOf(int64_t total, int64_t done, int64_t files, int64_t fileDone, double elapsed,
                          const std::string& current) {
  double percent = 0;
  if (total >= 1) {
    percent = static_cast<double>(done) * 100.0 / static_cast<double>(total);
    if (percent > 100) percent = 100;
  }
  double speed = elapsed > 0.2 ? static_cast<double>(done) / elapsed : 0;
  return Json{{"total", total},     {"done", done},
              {"files", files},     {"fileDone", fileDone},
              {"percent", percent}, {"speed", speed},
              {"current", current}, {"elapsedMs", static_cast<int64_t>(elapsed * 1000)}};
}

Json Progress::snapshot() const {
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt_).count();
  // The counters are separate atomics read one after another, so a snapshot taken during work may
  // mix slightly different moments.
  return snapshotOf(total_, done_, files_, fileDone_, elapsed, current());
}

Task::Task(std::string kind, std::string title)
    : ID("t" + std::to_string(nowUnixNanos())), Kind(std::move(kind)), Title(clipUtf8(title, kMaxTitleBytes)) {}

void Task::setStage(const std::string& stage) {
  {
    std::lock_guard lk(mu_);
    stage_ = stage;
  }
  // snapshot() locks mu_ itself, so the block above must have released it first.
  broadcast("task", snapshot());
}

const char* taskStatusName(TaskStatus s) {
  switch (s) {
    case TaskStatus::Running: return "running";
    case TaskStatus::Done: return "done";
    case TaskStatus::Failed: return "failed";
    case TaskStatus::Canceled: return "canceled";
  }
  return "running";
}

Json Task::snapshot() const {
  std::lock_guard lk(mu_);
  return Json{{"id", ID},
              {"kind", Kind},
              {"title", Title},
              {"status", taskStatusName(status_)},
              {"error", error_},
              {"stage", stage_},
              {"progress", progress.snapshot()}};
}

TaskStatus Task::status() const {
  std::lock_guard lk(mu_);
  return status_;
}

// The first end sticks: later calls return at once. A failure outranks a cancel, and a cancel
// counts only with honoursCancel; otherwise the task ends done. Failed and canceled tasks keep
// their last stage.
void Task::finish(const Status& result, bool honoursCancel) {
  std::lock_guard lk(mu_);
  if (status_ != TaskStatus::Running) return;
  if (!result.ok()) {
    status_ = TaskStatus::Failed;
    error_ = result.msg();
  } else if (honoursCancel && cancel_) {
    status_ = TaskStatus::Canceled;
  } else {
    status_ = TaskStatus::Done;
    stage_ = "完成";
  }
}

TaskPtr TaskSlot::current() const {
  std::lock_guard lk(mu_);
  return task_;
}

Result<TaskPtr> TaskSlot::claim(const std::string& kind, const std::string& title, TaskPtr* running) {
  std::lock_guard lk(mu_);
  // Check and install share one lock, so two callers cannot both find the slot free.
  if (task_ && task_->status() == TaskStatus::Running) {
    if (running) *running = task_;
    return busy("已有任务在进行");
  }
  task_ = std::make_shared<Task>(kind, title);
  if (!recordFile_.empty()) (void)writeFileAtomic(recordFile_, Json{{"kind", kind}, {"title", title}}.dump());
  return task_;
}

void TaskSlot::finished(const TaskPtr& task) {
  std::lock_guard lk(mu_);
  // finish() frees the slot before this runs, so a newer task may already have claimed it; the
  // comparison keeps that task's record from being deleted.
  if (task != task_ || recordFile_.empty()) return;
  std::error_code ec;
  fs::remove(recordFile_, ec);
}

std::string TaskSlot::keepRecordIn(const std::string& file) {
  std::string left;
  if (auto text = readFile(file, 64 << 10); text.ok())
    if (auto j = parseJson(*text); j.ok() && j->is_object()) left = jStr(*j, "title");
  std::error_code ec;
  // The old record goes even when it could not be parsed.
  fs::remove(file, ec);
  std::lock_guard lk(mu_);
  recordFile_ = file;
  return left;
}

namespace {

// The runner's steps after the job: the end, its broadcast, what follows.
void endTask(Task& task, const Status& result, const TaskOptions& options) {
  task.finish(result, options.honoursCancel);
  broadcast("task", task.snapshot());
  if (options.afterEnd) options.afterEnd();
  if (options.finalBroadcast) broadcast("task", task.snapshot());
}

Status runJob(const TaskJob& job, Task& task) {
  try {
    // An exception leaving a thread's function would terminate the process, so it becomes a failed
    // Status here.
    return job(task);
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

}  // namespace

Result<Json> startTask(TaskSlot& slot, const std::string& kind, const std::string& title, TaskJob job,
                       TaskOptions options, TaskPtr* running) {
  auto claimed = slot.claim(kind, title, running);
  if (!claimed.ok()) return claimed.error();
  TaskPtr task = *claimed;
  Json snap = task->snapshot();
  // The thread shares ownership of the task but holds slot by reference, so the slot must outlive
  // every detached runner.
  std::thread([&slot, task, job = std::move(job), options = std::move(options)] {
    endTask(*task, runJob(job, *task), options);
    slot.finished(task);
  }).detach();
  return snap;
}

Status runTaskHere(TaskSlot& slot, const std::string& kind, const std::string& title, const TaskJob& job,
                   const TaskOptions& options) {
  TaskPtr running;
  auto claimed = slot.claim(kind, title, &running);
  // The busy case is claim's one failure and it always sets running, so the dereference holds.
  if (!claimed.ok()) return runJob(job, *running);
  Status result = runJob(job, **claimed);
  endTask(**claimed, result, options);
  slot.finished(*claimed);
  return result;
}
