// A job that fails, on a worker or on the calling thread, ends on the
// calling thread with its exception, and only once no copy of the job runs:
// the copies read the caller's frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include "common/work_beside.h"
#include "common/worker_pool.h"

namespace tarven::testing {
namespace {

// Waits until `ready` holds; gives up after a minute, so that a pool that
// never lets a worker in fails the test instead of hanging it.
bool WaitFor(const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(WorkerPool, AFailedCopyOnAWorkerIsRethrownOnTheCaller) {
  WorkerPool pool(2);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> thrown{0};
  bool enteredInTime = true;
  auto job = [&] {
    if (std::this_thread::get_id() != caller) {
      ++thrown;
      throw std::bad_alloc();
    }
    // The caller's copy returns only once a worker's copy has failed.
    enteredInTime = WaitFor([&] { return thrown.load() > 0; });
  };
  EXPECT_THROW(pool.Run(2, job), std::bad_alloc);
  EXPECT_TRUE(enteredInTime);

  // The pool goes on serving jobs.
  std::atomic<int> copies{0};
  pool.Run(2, [&] { ++copies; });
  EXPECT_GE(copies.load(), 1);
}

TEST(WorkerPool, AFailedCopyOnTheCallerWaitsForTheWorkersCopies) {
  WorkerPool pool(1);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> workerIn{false}, callerFailing{false}, workerOut{false};
  bool enteredInTime = true;
  auto job = [&] {
    if (std::this_thread::get_id() != caller) {
      workerIn = true;
      WaitFor([&] { return callerFailing.load(); });
      // Still reading the job's state a while after the caller's copy failed.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      workerOut = true;
      return;
    }
    enteredInTime = WaitFor([&] { return workerIn.load(); });
    callerFailing = true;
    throw std::bad_alloc();
  };
  EXPECT_THROW(pool.Run(1, job), std::bad_alloc);
  EXPECT_TRUE(enteredInTime);
  EXPECT_TRUE(workerOut.load()) << "the run ended while a worker's copy of its job was still running";
}

// Work handed to a worker while the caller goes on: its value, or its
// failure, reaches the caller at Take(); made on the caller itself where it
// is not to be shared. A piece of work a worker has started is waited for
// when it is dropped untaken (the stage beside it failed): it reads what
// the caller holds.
TEST(WorkBeside, TakeGivesTheValueOrTheFailureFromWhereverItWasMade) {
  const std::thread::id caller = std::this_thread::get_id();
  for (const bool share : {false, true}) {
    SCOPED_TRACE(share ? "shared" : "not shared");
    std::atomic<bool> started{false};
    WorkBeside<std::thread::id> made(share, [&] {
      started = true;
      return std::this_thread::get_id();
    });
    const bool onWorker = share && UsableCpus() > 1;
    if (onWorker) {
      EXPECT_TRUE(WaitFor([&] { return started.load(); })) << "no worker took the work up";
    }
    if (!share) {
      EXPECT_FALSE(started.load()) << "work not to be shared was started before Take";
    }
    const std::thread::id where = made.Take();
    if (onWorker) {
      EXPECT_NE(where, caller);
    }
    if (!share) {
      EXPECT_EQ(where, caller);
    }

    // A failure on a worker reaches the caller too: taken once it has happened.
    std::atomic<bool> failed{false};
    WorkBeside<int> failing(share, [&]() -> int {
      failed = true;
      throw std::bad_alloc();
    });
    if (onWorker) {
      EXPECT_TRUE(WaitFor([&] { return failed.load(); })) << "no worker took the work up";
    }
    EXPECT_THROW(failing.Take(), std::bad_alloc);
  }
}

TEST(WorkBeside, DroppedUntakenItWaitsForTheWorkStarted) {
  if (UsableCpus() < 2) GTEST_SKIP() << "one usable CPU: the pool has no worker to start the work";
  std::atomic<bool> started{false}, finished{false};
  {
    WorkBeside<int> made(true, [&] {
      started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
      return 1;
    });
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
  }
  EXPECT_TRUE(finished.load()) << "dropped while its work still ran on a worker";
}

// Pieces made at once fail as they would one after another: with the first
// failing piece's error, also where a later piece failed sooner, and on the
// caller's own copy.
TEST(RunPieces, AFailureIsTheFirstInOrderNotTheFirstInTime) {
  if (UsableCpus() < 2) GTEST_SKIP() << "one usable CPU: the pieces run one after another";
  auto until = [](const std::atomic<bool>& flag) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!flag.load() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  };
  std::atomic<bool> secondStarted{false}, thirdFailed{false};
  // The caller takes the first piece, and the third once a worker has the
  // second, which fails only after the third has.
  const std::function<void()> pieces[] = {
      [&] { until(secondStarted); },
      [&] {
        secondStarted = true;
        until(thirdFailed);
        throw std::runtime_error("second");
      },
      [&] {
        thirdFailed = true;
        throw std::runtime_error("third");
      },
      [] {},
  };
  try {
    RunPieces(pieces, 3);
    ADD_FAILURE() << "no failure reported";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "second");
  }
}

}  // namespace
}  // namespace tarven::testing
