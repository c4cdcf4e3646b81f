#include "common/worker_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/platform.h"

namespace tarven {

unsigned UsableCpus() { return platform::UsableCpus(); }

namespace {

// Pools of at most this many workers hold them away from the building
// thread while they sleep.
constexpr unsigned kHoldingWorkersMax = 3;

}  // namespace

WorkerPool& WorkerPool::Shared() {
  static WorkerPool pool(UsableCpus() - 1);
  return pool;
}

WorkerPool::WorkerPool(unsigned maxWorkers) : maxWorkers_(maxWorkers), threads_(maxWorkers + 1) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

bool WorkerPool::StartWorker() {
  std::lock_guard lock(mutex_);
  if (workers_.size() >= maxWorkers_) return false;
  try {
    // The new worker waits for the lock, and counts as idle from the start.
    const auto index = static_cast<unsigned>(workers_.size());
    workers_.emplace_back([this, index] { Loop(index); });
    platform::PlaceThread(workers_.back(), index);
    ++idle_;
    return true;
  } catch (const std::system_error&) {
    // Out of threads (a process limit, a small container): the threads
    // already running, the calling one at least, do all the work.
    maxWorkers_ = static_cast<unsigned>(workers_.size());
    return false;
  }
}

void WorkerPool::Run(unsigned helpers, const std::function<void()>& job) {
  unsigned idle = 0;
  {
    std::lock_guard lock(mutex_);
    helpers = std::min(helpers, maxWorkers_);
    idle = idle_;
  }
  // Workers busy with background tasks cannot help: start others for them.
  // (A start that runs out of memory throws before the job is handed out.)
  for (unsigned i = idle; i < helpers && StartWorker(); ++i) {
  }
  {
    std::lock_guard lock(mutex_);
    helpers = std::min(helpers, static_cast<unsigned>(workers_.size()));
    if (helpers > 0) {
      job_ = &job;
      jobError_ = nullptr;
      slots_ = helpers;
      ++generation_;
      handerCpu_ = platform::CurrentCpu();
    }
  }
  // Wake only as many workers as there are slots.
  for (unsigned i = 0; i < helpers; ++i) wake_.notify_one();
  std::exception_ptr error;
  try {
    job();
  } catch (...) {
    error = std::current_exception();
  }
  if (helpers > 0) {
    // Whatever the job did here, the copies on workers still read this
    // caller's frame: slots not yet taken are withdrawn, and the job is over
    // only once the copies that run have returned.
    std::unique_lock lock(mutex_);
    slots_ = 0;
    done_.wait(lock, [this] { return running_ == 0; });
    job_ = nullptr;
    // A copy that failed on a worker left its share of the job undone.
    if (!error) error = std::exchange(jobError_, nullptr);
    jobError_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

bool WorkerPool::Available() {
  std::lock_guard lock(mutex_);
  return idle_ + waiting_ > queue_.size() || workers_.size() < maxWorkers_;
}

void WorkerPool::Post(const std::shared_ptr<BackgroundTask>& task) {
  bool noneIdle = false;
  {
    std::lock_guard lock(mutex_);
    noneIdle = idle_ == 0;
  }
  // A worker is started before the task is queued: where the start throws
  // (out of memory), nothing of the task is left behind for its owner to find.
  if (noneIdle) StartWorker();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(task);
    // Workers post subtrees of their own; the thread to keep away from is
    // the one that is not a worker.
    const std::thread::id self = std::this_thread::get_id();
    if (std::none_of(workers_.begin(), workers_.end(), [&](const std::thread& w) { return w.get_id() == self; })) {
      handerCpu_ = platform::CurrentCpu();
    }
  }
  wake_.notify_one();
  // A thread waiting for a task of its own may take this one meanwhile.
  done_.notify_all();
}

bool WorkerPool::Withdraw(BackgroundTask& task) {
  std::lock_guard lock(mutex_);
  if (task.state_ != BackgroundTask::State::kQueued) return false;
  const auto at = std::find_if(queue_.begin(), queue_.end(), [&](const auto& t) { return t.get() == &task; });
  if (at != queue_.end()) queue_.erase(at);
  task.state_ = BackgroundTask::State::kDone;
  return true;
}

void WorkerPool::Wait(BackgroundTask& task) {
  std::unique_lock lock(mutex_);
  // Rather than idle until the task is done, this thread does queued ones:
  // those posted meanwhile are parts of the work it waits for, or work that
  // it would have to wait for next.
  ++waiting_;
  while (task.state_ != BackgroundTask::State::kDone) {
    if (queue_.empty()) {
      done_.wait(lock, [&] { return task.state_ == BackgroundTask::State::kDone || !queue_.empty(); });
      continue;
    }
    --waiting_;
    RunQueued(lock);
    ++waiting_;
  }
  --waiting_;
  if (task.error_) std::rethrow_exception(task.error_);
}

void WorkerPool::RunQueued(std::unique_lock<std::mutex>& lock) {
  // The oldest first: it holds the longest list.
  const std::shared_ptr<BackgroundTask> task = std::move(queue_.front());
  queue_.pop_front();
  task->state_ = BackgroundTask::State::kRunning;
  ++tasksRunning_;
  lock.unlock();
  try {
    task->work_();
  } catch (...) {
    task->error_ = std::current_exception();
  }
  lock.lock();
  task->state_ = BackgroundTask::State::kDone;
  --tasksRunning_;
  done_.notify_all();
}

bool WorkerPool::Busy() {
  std::lock_guard lock(mutex_);
  return tasksRunning_ > 0 || !queue_.empty();
}

void WorkerPool::Loop(unsigned index) {
  uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  // Placed by StartWorker, which held the lock until now.
  platform::ReleaseThisThread();
  for (;;) {
    auto ready = [&] { return stopping_ || (generation_ != seen && slots_ > 0) || !queue_.empty(); };
    if (!ready()) {
      // On a few CPUs, asleep away from the building thread, so as to wake
      // on a CPU of its own rather than behind that thread; on many, the
      // system finds an idle one by itself, sooner than a held worker's
      // CPU wakes.
      const bool hold = maxWorkers_ <= kHoldingWorkersMax;
      if (hold) platform::HoldThisThreadAwayFrom(handerCpu_, index);
      wake_.wait(lock, ready);
      if (hold) platform::ReleaseThisThread();
    }
    if (stopping_) return;
    --idle_;
    // A queued task comes first: it is a whole subtree, which runs on
    // without waiting for anybody, where a job's copy helps one search.
    if (queue_.empty()) {
      seen = generation_;
      --slots_;
      ++running_;
      const std::function<void()>* job = job_;
      lock.unlock();
      std::exception_ptr error;
      try {
        (*job)();
      } catch (...) {
        // Carried to the caller, which rethrows it once every copy is done.
        error = std::current_exception();
      }
      lock.lock();
      if (error && !jobError_) jobError_ = error;
      if (--running_ == 0) done_.notify_all();
    } else {
      RunQueued(lock);
    }
    ++idle_;
  }
}

}  // namespace tarven
