// A few long-lived threads that score nodeline candidates alongside the
// building thread, so that lists of a few hundred segs are worth sharing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarven {

// CPUs this process may run on (its affinity mask, not the machine's size).
unsigned UsableCpus();

class WorkerPool {
 public:
  // The process's pool, of up to UsableCpus() - 1 workers.
  static WorkerPool& Shared();

  // Workers are started as jobs first ask for them, so that a small map
  // never pays for threads it does not use.
  explicit WorkerPool(unsigned maxWorkers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on the calling thread and on up to `helpers` workers at once;
  // returns when every copy has returned.
  void Run(unsigned helpers, const std::function<void()>& job);

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void()>* job_ = nullptr;
  uint64_t generation_ = 0;
  unsigned slots_ = 0;     // helpers still wanted for the current job
  unsigned running_ = 0;   // helpers inside the current job
  bool stopping_ = false;
  unsigned maxWorkers_;
  std::vector<std::thread> threads_;
};

}  // namespace tarven
