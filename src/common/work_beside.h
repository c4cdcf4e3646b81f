// One piece of work that yields a value, made on a worker of the shared pool
// while the building thread goes on with a stage that does not need it (the
// blockmap beside the GL subsectors). The thread that started it takes the
// value; where no worker took the work up, that thread makes it itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "common/worker_pool.h"

namespace tarven {

template <typename T>
class WorkBeside {
 public:
  // Hands `make` to the pool when `share` holds and a worker can take it up
  // at once; otherwise Take() makes it. `make` must read only what the
  // building thread leaves alone until Take().
  WorkBeside(bool share, std::function<T()> make) : make_(std::move(make)) {
    if (!share || !WorkerPool::Shared().Available()) return;
    auto task = std::make_shared<BackgroundTask>([this] { value_.emplace(make_()); });
    // Where posting throws (out of memory), nothing was queued.
    WorkerPool::Shared().Post(task);
    task_ = std::move(task);
  }

  // A started piece of work reads what its maker holds, and writes here: it
  // is taken back or waited for before either goes, also when the stage
  // beside it failed. Its own failure is then not the one reported.
  ~WorkBeside() {
    if (!task_) return;
    WorkerPool& pool = WorkerPool::Shared();
    if (pool.Withdraw(*task_)) return;
    try {
      pool.Wait(*task_);
    } catch (...) {
    }
  }

  WorkBeside(const WorkBeside&) = delete;
  WorkBeside& operator=(const WorkBeside&) = delete;

  // The value, made on this thread if no worker has started it; rethrows
  // what making it threw. Once only.
  T Take() {
    if (const std::shared_ptr<BackgroundTask> task = std::exchange(task_, nullptr)) {
      WorkerPool& pool = WorkerPool::Shared();
      if (!pool.Withdraw(*task)) {
        pool.Wait(*task);
        return std::move(*value_);
      }
    }
    return make_();
  }

 private:
  std::function<T()> make_;
  std::optional<T> value_;
  std::shared_ptr<BackgroundTask> task_;
};

}  // namespace tarven
