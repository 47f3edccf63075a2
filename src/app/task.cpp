/*
 * Runs background jobs one at a time and reports their progress as JSON. A starter claims the
 * slot, then hands the task to runTask, which runs the job on its own thread, settles the final
 * status and broadcasts it. Counters are atomics and texts sit behind mutexes, so a snapshot can
 * be taken while the job works.
 */
#include "app/task.h"

#include <thread>

#include "app/log.h"
#include "base/clock.h"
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

Json Progress::snapshotOf(int64_t total, int64_t done, int64_t files, int64_t fileDone, double elapsed,
                          const std::string& current) {
  // With total 200, done 50 and 2 seconds elapsed this gives 25 percent and a speed of 25 per
  // second. An unknown total gives 0 percent, and the first 0.2 seconds give speed 0, as so short
  // a time would make it jump.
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
  return snapshotOf(total_, done_, files_, fileDone_, elapsed, current());
}

Task::Task(std::string kind, std::string title)
    : ID("t" + std::to_string(nowUnixNanos())), Kind(std::move(kind)), Title(clipUtf8(title, kMaxTitleBytes)) {}

void Task::setStage(const std::string& stage) {
  {
    // The lock ends with this block because snapshot() takes the same mutex.
    std::lock_guard lk(mu_);
    stage_ = stage;
  }
  broadcast("task", snapshot());
}

Json Task::snapshot() const {
  std::lock_guard lk(mu_);
  return Json{{"id", ID},
              {"kind", Kind},
              {"title", Title},
              {"status", status_},
              {"error", error_},
              {"stage", stage_},
              {"progress", progress.snapshot()}};
}

std::string Task::status() const {
  std::lock_guard lk(mu_);
  return status_;
}

void Task::finish(const Status& result, bool honoursCancel) {
  std::lock_guard lk(mu_);
  // The first ending wins; later calls change nothing. An error outranks a cancel request, which
  // counts only when the job returned success.
  if (status_ != "running") return;
  if (!result.ok()) {
    status_ = "failed";
    error_ = result.msg();
  } else if (honoursCancel && cancel_) {
    status_ = "canceled";
  } else {
    status_ = "done";
    stage_ = "完成";
  }
}

TaskPtr TaskSlot::current() const {
  std::lock_guard lk(mu_);
  return task_;
}

Result<TaskPtr> TaskSlot::claim(const std::string& kind, const std::string& title, TaskPtr* running) {
  // Check and replacement share one lock, so two starters cannot both find the slot free. The
  // task's own mutex is taken inside this one, so code holding a task's lock must not call the
  // slot.
  std::lock_guard lk(mu_);
  if (task_ && task_->status() == "running") {
    if (running) *running = task_;
    return busy("已有任务在进行");
  }
  task_ = std::make_shared<Task>(kind, title);
  return task_;
}

void finishTask(Task& task, const Status& result, bool honoursCancel) {
  task.finish(result, honoursCancel);
  broadcast("task", task.snapshot());
}

void runTask(TaskPtr task, TaskSpec plan) {
  // The thread is detached, so its copy of the pointer keeps the task alive. An exception leaving
  // the thread would end the process, hence the conversion to a failed result.
  std::thread([task, plan = std::move(plan)] {
    Status result;
    try {
      result = plan.job(*task);
    } catch (const std::exception& e) {
      result = err(e.what());
    }
    finishTask(*task, result, plan.honoursCancel);
    if (plan.afterEnd) plan.afterEnd();
    if (plan.finalBroadcast) broadcast("task", task->snapshot());
  }).detach();
}
