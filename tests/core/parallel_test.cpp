// The worker pool: every index once, per-worker exclusivity, the lowest failing index rethrown,
// a stop honoured, one pool reused for many loops, and loops run at once (from several callers,
// and from inside a loop of the same pool) sharing the workers.

#include "coupler/core/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmor::core {
namespace {

TEST(WorkerPool, EveryIndexOnceForEveryThreadCount) {
  for (const int threads : {1, 2, 3, 8}) {
    WorkerPool pool(threads);
    for (const std::size_t count : {0u, 1u, 7u, 1000u}) {
      std::vector<std::atomic<int>> hits(count);
      pool.run(count, [&](std::size_t i, int worker) {
        ASSERT_GE(worker, 0);
        ASSERT_LT(worker, pool.size());
        hits[i].fetch_add(1);
      });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(hits[i].load(), 1) << threads << " threads, index " << i;
    }
  }
}

TEST(WorkerPool, NoTwoCallsOfOneWorkerOverlap) {
  WorkerPool pool(4);
  std::vector<std::atomic<int>> inside(static_cast<std::size_t>(pool.size()));
  std::atomic<bool> overlapped{false};
  pool.run(2000, [&](std::size_t, int worker) {
    if (inside[static_cast<std::size_t>(worker)].fetch_add(1) != 0) overlapped = true;
    inside[static_cast<std::size_t>(worker)].fetch_sub(1);
  });
  EXPECT_FALSE(overlapped.load());
}

TEST(WorkerPool, RethrowsTheLowestIndexThatThrew) {
  WorkerPool pool(4);
  try {
    pool.run(500, [&](std::size_t i, int) {
      if (i == 123 || i == 321) throw std::runtime_error(std::to_string(i));
    });
    FAIL() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    // 321 may have been claimed before 123 threw; the lower index is the one reported.
    EXPECT_STREQ(e.what(), "123");
  }
  // The pool is still usable after a failure.
  std::atomic<int> n{0};
  pool.run(10, [&](std::size_t, int) { ++n; });
  EXPECT_EQ(n.load(), 10);
}

TEST(WorkerPool, ACancellationSkipsWhatIsNotYetClaimed) {
  WorkerPool pool(2);
  Cancellation cancel;
  std::atomic<int> done{0};
  pool.run(
      100000,
      [&](std::size_t i, int) {
        if (i == 10) cancel.request();
        ++done;
      },
      &cancel);
  EXPECT_LT(done.load(), 100000);
  EXPECT_GE(done.load(), 11);
}

// Outer loops whose every index runs inner loops on the same pool, and two callers at once:
// every inner index once, the workers named within [0, size()) and no worker in two calls of
// one loop at once, and nothing waits forever (the loops used to be taken one at a time, so a
// loop started from inside another deadlocked).
TEST(WorkerPool, LoopsRunAtOnceAndInsideOneAnotherShareTheWorkers) {
  for (const int threads : {2, 3, 8}) {
    WorkerPool pool(threads);
    constexpr std::size_t outer = 5, inner = 300;
    std::vector<std::atomic<int>> hits(2 * outer * inner);
    std::atomic<bool> overlapped{false}, out_of_range{false};
    const auto outer_loop = [&](std::size_t caller) {
      pool.run(outer, [&](std::size_t o, int) {
        std::vector<std::atomic<int>> inside(static_cast<std::size_t>(pool.size()));
        pool.run(inner, [&](std::size_t i, int worker) {
          if (worker < 0 || worker >= pool.size()) {
            out_of_range = true;
            return;
          }
          if (inside[static_cast<std::size_t>(worker)].fetch_add(1) != 0) overlapped = true;
          hits[(caller * outer + o) * inner + i].fetch_add(1);
          inside[static_cast<std::size_t>(worker)].fetch_sub(1);
        });
      });
    };
    std::thread second([&] { outer_loop(1); });
    outer_loop(0);
    second.join();
    EXPECT_FALSE(out_of_range.load()) << threads;
    EXPECT_FALSE(overlapped.load()) << threads;
    for (std::size_t k = 0; k < hits.size(); ++k) ASSERT_EQ(hits[k].load(), 1) << threads << " threads, index " << k;
  }
}

TEST(ParallelFor, SumsTheSameOnAnyThreadCount) {
  for (const int threads : {0, 1, 5}) {
    std::vector<double> out(300);
    parallel_for(out.size(), threads, [&](std::size_t i, int) { out[i] = static_cast<double>(i) * 0.5; });
    double sum = 0;
    for (double v : out) sum += v;
    EXPECT_DOUBLE_EQ(sum, 0.5 * 299 * 300 / 2);
  }
  EXPECT_GE(default_thread_count(), 1);
}

}  // namespace
}  // namespace velmor::core
