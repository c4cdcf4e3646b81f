// A few long-lived threads that score nodeline candidates alongside the
// building thread, so that lists of a few hundred segs are worth sharing,
// and that search the nodelines of lists the build will reach later.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarven {

// CPUs this process may run on (its affinity mask, not the machine's size).
unsigned UsableCpus();

class WorkerPool;

// Work handed to the pool to be done in the background. Until a worker
// takes it up, its owner may withdraw it and do the work some other way.
class BackgroundTask {
 public:
  explicit BackgroundTask(std::function<void()> work) : work_(std::move(work)) {}

 private:
  friend class WorkerPool;
  enum class State { kQueued, kRunning, kDone };
  std::function<void()> work_;
  State state_ = State::kQueued;
  std::exception_ptr error_;
};

class WorkerPool {
 public:
  // The process's pool, of up to UsableCpus() - 1 workers.
  static WorkerPool& Shared();

  // Workers are started as jobs first ask for them, so that a small map
  // never pays for threads it does not use. A worker that cannot be
  // started leaves its share of the work to the threads that run.
  explicit WorkerPool(unsigned maxWorkers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The most threads a job can use: the calling thread and every worker.
  // Fixed when the pool is made, so the CPUs are counted once a process.
  unsigned threads() const { return threads_; }

  // Runs `job` on the calling thread and on up to `helpers` workers at once;
  // returns when every copy has returned, also when one of them threw: then
  // it rethrows what the caller's copy threw, else what a worker's did. One
  // caller at a time.
  void Run(unsigned helpers, const std::function<void()>& job);

  // True when a task posted now would be taken up at once (a worker is idle
  // or can be started), so that work is handed off only when it can run.
  bool Available();

  // Queues `task` for the next idle worker. Any thread may post, withdraw
  // and wait; only the building thread runs jobs. Where it throws, the task
  // was not queued.
  void Post(const std::shared_ptr<BackgroundTask>& task);
  // Takes a task back that no worker has started; false once one has.
  bool Withdraw(BackgroundTask& task);
  // Waits until a started task is done, doing queued tasks meanwhile;
  // rethrows what its work threw.
  void Wait(BackgroundTask& task);
  // True while a background task is queued or running.
  bool Busy();

 private:
  // A worker's life; `index` tells it from the others.
  void Loop(unsigned index);
  // Takes the oldest queued task and does it, without the lock meanwhile.
  void RunQueued(std::unique_lock<std::mutex>& lock);
  // Starts one more worker unless the limit is reached; false when none
  // was started (the system refused one: no further one is tried).
  bool StartWorker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void()>* job_ = nullptr;
  std::exception_ptr jobError_;  // what the first failed copy on a worker threw
  uint64_t generation_ = 0;
  unsigned slots_ = 0;     // helpers still wanted for the current job
  unsigned running_ = 0;   // helpers inside the current job
  unsigned idle_ = 0;      // workers waiting for something to do
  unsigned waiting_ = 0;   // threads in Wait, which take queued tasks too
  bool stopping_ = false;
  std::deque<std::shared_ptr<BackgroundTask>> queue_;
  unsigned tasksRunning_ = 0;
  int handerCpu_ = -1;  // the CPU of the building thread when it last handed out work
  unsigned maxWorkers_;
  const unsigned threads_;
  std::vector<std::thread> workers_;
};

// What a build that stops (a fatal error) does with the halves it handed to
// the pool as plans (each with a `task` once posted and a `plan` with an
// atomic `cancelled`): those not started are taken back, the others told to
// stop and waited for, so that no work of a stopped build goes on behind it.
// Only a build that posted a plan meets the pool: the others must not make
// one here, while an exception (out of memory, say) unwinds.
template <class Halves>
void CancelPosted(const Halves& halves) {
  bool posted = false;
  for (const auto& half : halves) posted = posted || half.task != nullptr;
  if (!posted) return;
  WorkerPool& pool = WorkerPool::Shared();
  for (const auto& half : halves) {
    if (half.task && !pool.Withdraw(*half.task)) half.plan->cancelled.store(true);
  }
  for (const auto& half : halves) {
    if (!half.task || !half.plan->cancelled.load()) continue;
    try {
      pool.Wait(*half.task);
    } catch (...) {
      // What a cancelled plan failed with no longer matters: this build stops with its own error.
    }
  }
}

}  // namespace tarven
