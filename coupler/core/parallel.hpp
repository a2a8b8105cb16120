#pragma once
// Work shared out over threads: one pool of workers kept for the life of its owner, and
// parallel_for over it. Every sweep, design, tolerance and verify run shares its work this way,
// so that results never depend on the thread count (each index is computed alone, by whichever
// worker claims it, and filed at its own place).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmor::core {

// The number of workers a run uses when the caller does not say: the machine's hardware threads,
// at least 1.
int default_thread_count();

// A request to stop, set from anywhere (a signal handler included: the flag is a lock-free
// atomic) and read by the work between points.
class Cancellation {
 public:
  void request() noexcept { requested_.store(true, std::memory_order_relaxed); }
  bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> requested_{false};
};

// Threads started once and kept until the pool is destroyed. run() hands out the indices of a
// loop to its caller and to whichever workers are free. Loops run by several callers at once, or
// by a body of a loop running on the same pool (independent optimisations, each sweeping), share
// the workers: a free worker takes indices from the oldest loop that has some left. A pool of
// size 1 runs everything on the calling thread.
class WorkerPool {
 public:
  // threads < 1 means default_thread_count().
  explicit WorkerPool(int threads = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int size() const { return size_; }

  // Calls body(index, worker) once for every index in [0, count), worker in [0, size()) naming the
  // worker within this loop (for per-worker workspaces: no two calls of one loop with the same
  // worker overlap; the caller is worker 0). Indices are claimed in ascending order. Returns when
  // every call has returned. If a call throws, indices not yet claimed are skipped and the
  // exception of the lowest index that threw is rethrown. If cancel is set and requested,
  // indices not yet claimed are skipped (the caller tells which were done from its own results).
  void run(std::size_t count, const std::function<void(std::size_t index, int worker)>& body,
           const Cancellation* cancel = nullptr);

 private:
  struct Loop;
  void work(int worker);
  Loop* claimable() const;  // under mutex_: the oldest loop with indices left, or nullptr

  int size_ = 1;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::vector<Loop*> loops_;  // the loops running, oldest first
  std::size_t generation_ = 0;  // counts the loops started
  // Mirror of generation_, read without the lock: a worker that has just finished, and a caller
  // waiting for the workers still in its loop, watch for a moment before they sleep, since an
  // optimiser's sweeps follow one another within microseconds and a sleep's wake-up can cost more
  // than a short sweep's share of a worker.
  std::atomic<std::size_t> published_{0};
  bool stopping_ = false;
};

// One loop on a pool made for it (threads < 1: default_thread_count(); the count is also capped
// at `count`). For callers that run one loop; callers that run many keep a WorkerPool.
void parallel_for(std::size_t count, int threads, const std::function<void(std::size_t index, int worker)>& body,
                  const Cancellation* cancel = nullptr);

}  // namespace velmor::core
