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
  std::mutex failure_mutex;
  std::size_t failed_index = std::numeric_limits<std::size_t>::max();
  std::exception_ptr failure;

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

void WorkerPool::work(int worker) {
  std::size_t seen = 0;
  for (;;) {
    Loop* loop = nullptr;
    watch([&] { return published_.load(std::memory_order_acquire) != seen; });
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      loop = loop_;
    }
    loop->drain(worker);
    {
      const std::lock_guard lock(mutex_);
      if (--busy_ == 0) finished_.notify_one();
    }
  }
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t, int)>& body,
                     const Cancellation* cancel) {
  const std::lock_guard one_at_a_time(run_mutex_);
  Loop loop;
  loop.count = count;
  loop.body = &body;
  loop.cancel = cancel;
  const bool share = threads_.size() > 0 && count > 1;
  if (share) {
    {
      const std::lock_guard lock(mutex_);
      loop_ = &loop;
      busy_ = static_cast<int>(threads_.size());
      ++generation_;
      published_.store(generation_, std::memory_order_release);
    }
    wake_.notify_all();
  }
  loop.drain(0);
  if (share) {
    watch([&] { return busy_.load(std::memory_order_acquire) == 0; });
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return busy_ == 0; });
    loop_ = nullptr;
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
