#include "coupler/core/parallel.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace velmor::core {

int default_thread_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min<unsigned>(n, 1024));
}

namespace {

// How long a worker or a waiting caller watches for its next step before it sleeps.
constexpr std::chrono::microseconds watch_time{200};

// Yields the processor until done() or watch_time has passed; true if done().
template <class Done>
bool watch(Done done) {
  const auto until = std::chrono::steady_clock::now() + watch_time;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      if (done()) return true;
      std::this_thread::yield();
    }
    if (std::chrono::steady_clock::now() >= until) return done();
  }
}

}  // namespace

struct WorkerPool::Loop {
  std::size_t count = 0;
  const std::function<void(std::size_t, int)>* body = nullptr;
  const Cancellation* cancel = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<int> helpers{0};  // workers inside drain(), changed under the pool's mutex
  std::mutex failure_mutex;
  std::size_t failed_index = std::numeric_limits<std::size_t>::max();
  std::exception_ptr failure;

  bool exhausted() const {
    return next.load(std::memory_order_relaxed) >= count || failed.load(std::memory_order_relaxed) ||
           (cancel != nullptr && cancel->requested());
  }

  // Claims and runs indices until none is left, one has thrown, or a stop was asked for.
  void drain(int worker) {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      if (cancel != nullptr && cancel->requested()) return;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        (*body)(i, worker);
      } catch (...) {
        const std::lock_guard lock(failure_mutex);
        if (i < failed_index) {
          failed_index = i;
          failure = std::current_exception();
        }
        failed.store(true, std::memory_order_relaxed);
      }
    }
  }
};

WorkerPool::WorkerPool(int threads) : size_(threads < 1 ? default_thread_count() : threads) {
  threads_.reserve(static_cast<std::size_t>(size_ - 1));
  loops_.reserve(16);  // a loop begun allocates nothing unless loops nest deeper than this
  try {
    for (int w = 1; w < size_; ++w) threads_.emplace_back([this, w] { work(w); });
  } catch (const std::system_error&) {
    // A worker the system will not start is done without: the pool is as large as it could be made.
    size_ = static_cast<int>(threads_.size()) + 1;
  }
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

WorkerPool::Loop* WorkerPool::claimable() const {
  for (Loop* loop : loops_)
    if (!loop->exhausted()) return loop;
  return nullptr;
}

void WorkerPool::work(int worker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (Loop* loop = claimable()) {
      loop->helpers.fetch_add(1, std::memory_order_relaxed);
      lock.unlock();
      loop->drain(worker);
      lock.lock();
      // the loop's caller may be waiting for this worker: it cannot leave before the lock is taken
      if (loop->helpers.fetch_sub(1, std::memory_order_release) == 1) finished_.notify_all();
      continue;
    }
    if (stopping_) return;
    const std::size_t seen = generation_;
    lock.unlock();
    watch([&] { return published_.load(std::memory_order_acquire) != seen; });
    lock.lock();
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen || claimable() != nullptr; });
  }
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t, int)>& body,
                     const Cancellation* cancel) {
  Loop loop;
  loop.count = count;
  loop.body = &body;
  loop.cancel = cancel;
  const bool share = threads_.size() > 0 && count > 1;
  if (share) {
    {
      const std::lock_guard lock(mutex_);
      loops_.push_back(&loop);
      ++generation_;
      published_.store(generation_, std::memory_order_release);
    }
    wake_.notify_all();
  }
  loop.drain(0);
  if (share) {
    {
      // no worker joins the loop once it is off the list
      const std::lock_guard lock(mutex_);
      loops_.erase(std::find(loops_.begin(), loops_.end(), &loop));
    }
    watch([&] { return loop.helpers.load(std::memory_order_acquire) == 0; });
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return loop.helpers.load(std::memory_order_relaxed) == 0; });
  }
  if (loop.failure) std::rethrow_exception(loop.failure);
}

void parallel_for(std::size_t count, int threads, const std::function<void(std::size_t, int)>& body,
                  const Cancellation* cancel) {
  int n = threads < 1 ? default_thread_count() : threads;
  if (count < static_cast<std::size_t>(n)) n = static_cast<int>(std::max<std::size_t>(count, 1));
  WorkerPool pool(n);
  pool.run(count, body, cancel);
}

}  // namespace velmor::core
