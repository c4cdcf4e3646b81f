/*
 * Shares one job between the calling thread and parked workers. Run publishes it under the mutex
 * as a pointer, slot count and new generation, and workers claim slots in Loop. There is room for
 * one job, so calls to Run must not overlap.
 */
#include "nodes/worker_pool.h"

#include <algorithm>

#include "common/platform.h"

namespace tarven {

unsigned UsableCpus() { return platform::UsableCpus(); }

WorkerPool& WorkerPool::Shared() {
  static WorkerPool pool(UsableCpus() - 1);
  return pool;
}

WorkerPool::WorkerPool(unsigned maxWorkers) : maxWorkers_(maxWorkers) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::Run(unsigned helpers, const std::function<void()>& job) {
  helpers = std::min(helpers, maxWorkers_);
  while (threads_.size() < helpers) threads_.emplace_back([this] { Loop(); });
  if (helpers > 0) {
    std::lock_guard lock(mutex_);
    job_ = &job;
    slots_ = helpers;
    ++generation_;
  }
  // Wake only as many workers as there are slots.
  for (unsigned i = 0; i < helpers; ++i) wake_.notify_one();
  job();
  if (helpers == 0) return;
  std::unique_lock lock(mutex_);
  // Slots not yet taken are withdrawn: the job is done once its copies are.
  slots_ = 0;
  // Workers hold a pointer to the caller's function, so Run must not return before the last one
  // leaves it.
  done_.wait(lock, [this] { return running_ == 0; });
  job_ = nullptr;
}

void WorkerPool::Loop() {
  uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || (generation_ != seen && slots_ > 0); });
    if (stopping_) return;
    // Remembering the generation keeps a worker from taking a second slot of the same job.
    seen = generation_;
    --slots_;
    ++running_;
    const std::function<void()>* job = job_;
    lock.unlock();
    (*job)();
    lock.lock();
    if (--running_ == 0) done_.notify_all();
  }
}

}  // namespace tarven
