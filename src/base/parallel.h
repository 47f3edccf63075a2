#pragma once
// The one way work is spread over threads: a loop over indexes whose
// iterations run side by side.
#include <atomic>
#include <cstddef>
#include <functional>

// The threads the machine runs at once (at least 1).
size_t hardwareThreads();

// Runs work on `workers` threads, the caller's among them; returns when every
// one has finished.
void onWorkers(size_t workers, const std::function<void()>& work);

// Calls fn(i) once for every i below n on up to `workers` threads (the
// caller's among them), each taking the next index as it finishes one;
// returns when all are done. fn must be safe to run side by side for
// different indexes.
void parallelFor(size_t n, size_t workers, const std::function<void(size_t)>& fn);

// The same, each worker with a State of its own, made where the worker
// starts and dropped (in the worker) once the indexes run out.
template <class State>
void parallelFor(size_t n, size_t workers, const std::function<void(size_t, State&)>& fn) {
  if (n == 0) return;
  std::atomic<size_t> next{0};
  onWorkers(workers < n ? workers : n, [&] {
    State state;
    for (size_t i; (i = next.fetch_add(1)) < n;) fn(i, state);
  });
}
