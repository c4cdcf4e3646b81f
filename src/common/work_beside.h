// Work made on the shared pool beside the building thread's: one piece that
// yields a value while that thread goes on with a stage that does not need
// it (the blockmap beside the GL subsectors), or a few pieces at once (the
// output lumps).
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/worker_pool.h"

namespace tarven {

// The thread that started it takes the value; where no worker took the
// work up, that thread makes it itself.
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

// Runs the pieces one after another, or at once on the pool where `threads`
// allows (each must write only what is its own). A failure is the one the
// first failing piece in order gives, as when they run one after another.
// Only the building thread may call it.
inline void RunPieces(std::span<const std::function<void()>> pieces, unsigned threads) {
  if (threads <= 1 || pieces.size() <= 1) {
    for (const auto& piece : pieces) piece();
    return;
  }
  std::vector<std::exception_ptr> errors(pieces.size());
  std::atomic<size_t> next{0};
  WorkerPool::Shared().Run(static_cast<unsigned>(std::min<size_t>(threads, pieces.size()) - 1), [&] {
    for (size_t k = next++; k < pieces.size(); k = next++) {
      try {
        pieces[k]();
      } catch (...) {
        errors[k] = std::current_exception();
      }
    }
  });
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace tarven
