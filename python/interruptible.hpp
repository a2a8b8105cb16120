#pragma once
// Long calls that Ctrl-C stops. The work runs on a worker of a core::WorkerPool without the GIL,
// while the calling thread (the interpreter's main thread, where Python runs signal handlers)
// checks for signals every 50 ms. When a handler raises (KeyboardInterrupt for SIGINT) the
// cancellation is requested; the work sees it at its next point through stop_if_requested(), ends,
// and the handler's exception is raised in Python. Nothing the work made is returned.

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "coupler/core/parallel.hpp"

namespace velmor::python {

class Interruptible {
 public:
  // Called by the work between its points (from any worker): leaves the work once a stop was
  // requested, by the one exception that run() expects.
  void stop_if_requested() const {
    if (cancel_.requested()) throw Stopped{};
  }
  const core::Cancellation& cancellation() const { return cancel_; }

  // Runs work() to its end or until interrupted. Call with the GIL held; raises the signal
  // handler's exception (error_already_set) after an interrupt, else rethrows what work() threw.
  template <class Work>
  void run(Work&& work) {
    std::exception_ptr failure;
    bool interrupted = false;
    std::atomic<bool> started{false};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    {
      const pybind11::gil_scoped_release unlocked;
      // Two indices: the pool's own worker computes, the calling thread (worker 0) waits.
      core::parallel_for(2, 2, [&](std::size_t, int worker) {
        if (worker != 0) {
          if (started.exchange(true)) return;
          try {
            work();
          } catch (...) {
            failure = std::current_exception();
          }
          {
            const std::lock_guard lock(mutex);
            done = true;
          }
          finished.notify_all();
          return;
        }
        std::unique_lock lock(mutex);
        while (!done) {
          if (finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) break;
          if (interrupted) continue;  // waiting for the work to reach its next point
          lock.unlock();
          {
            const pybind11::gil_scoped_acquire locked;
            if (PyErr_CheckSignals() != 0) {
              interrupted = true;
              cancel_.request();
            }
          }
          lock.lock();
        }
      });
    }
    if (interrupted) throw pybind11::error_already_set();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  struct Stopped {};
  core::Cancellation cancel_;
};

}  // namespace velmor::python
