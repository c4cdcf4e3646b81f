// The sight stages' threads: one piece of work run on several at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tarven {

// Runs `work(stop)` on `threads` threads (fewer when the system refuses
// more); the first exception stops the rest through `stop` and is rethrown.
template <class Work>
void RunOnThreads(unsigned threads, Work work) {
  std::atomic<bool> stop{false};
  std::mutex failed;
  std::exception_ptr error;
  auto run = [&]() noexcept {
    try {
      work(stop);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(failed);
      if (!error) error = std::current_exception();
      stop.store(true);
    }
  };
  std::vector<std::thread> helpers;
  try {
    while (helpers.size() + 1 < std::max(threads, 1u)) helpers.emplace_back(run);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones running share the work.
  }
  run();
  for (std::thread& t : helpers) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace tarven
