#pragma once
// The heavy work of the design page (design, tolerance, verify) as jobs: each checked when it is
// asked for (a bad option is a 400 then, with the command line's words), queued, run by one of a
// few runners, each with its own share of the server's job threads, with its progress readable
// and a cancel that stops it at its next point, evaluation or sample. A page (the X-Velmor-Page
// header) has at most one job running; its others wait.
//
// A runner is a thread of its own that waits for the queue, not a task of a core::WorkerPool: a
// pool's run() returns only when all its calls have, so a pool would be held by runners idling on
// the queue, and its loops are taken one at a time, so a second page's job would wait for the
// first one's to end. The work itself is done on the runner's core::WorkerPool, made once with
// the runner, of threads / runners workers, so that the jobs running at once together use no
// more threads than the server was given.

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coupler/core/engine.hpp"
#include "coupler/core/error.hpp"
#include "coupler/core/parallel.hpp"
#include "coupler/description/named_description.hpp"

namespace velmor::serve {

struct Request;
struct Response;

// What a running job is handed: its stop request and where it reports how far it is.
class JobContext {
 public:
  const core::Cancellation& cancel() const { return cancel_; }
  // The runner's workers: what the job's analyses run on (design and tolerance take its size).
  core::WorkerPool* pool() const { return pool_; }
  int threads() const { return pool_ != nullptr ? pool_->size() : 1; }
  // Progress from 0 to 1 (kept within, never going back) and a line saying what is being done.
  void report(double fraction, std::string message);
  double progress() const;
  std::string message() const;

 private:
  friend class JobQueue;
  core::Cancellation cancel_;
  core::WorkerPool* pool_ = nullptr;
  mutable std::mutex mutex_;
  double progress_ = 0.0;
  std::string message_;
};

using JobWork = std::function<core::Expected<nlohmann::json>(JobContext&)>;

// The work of a job of `kind` on a description with its options, checked: the failure is the
// message a bad option gets. Kinds: "design", "tolerance", "verify".
core::Expected<JobWork> prepare_job(const std::string& kind, const description::Description& description,
                                    const nlohmann::json& options);

// At most this many jobs wait for one page, and this many finished ones are kept for reading.
inline constexpr std::size_t max_waiting_per_page = 4;
inline constexpr std::size_t max_kept_jobs = 64;

class JobQueue {
 public:
  // `threads` workers shared out among `runners` runners (each at least one; runners < 1: one).
  JobQueue(int threads, int runners);
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // POST /api/jobs, GET and DELETE /api/jobs/<id>.
  Response handle(const Request& request);

  // Queues checked work; the job's id. Failure: the queue is shut down, or the page has too many
  // jobs waiting (ErrorCode::limit_exceeded).
  core::Expected<std::string> submit(const std::string& page, const std::string& kind, JobWork work);
  // The job's state as GET /api/jobs/<id> answers; nullopt for an unknown id.
  std::optional<nlohmann::json> state(const std::string& id) const;
  // Cancels a queued or running job; false for an unknown id.
  bool cancel(const std::string& id);
  // Cancels everything, waits for the runners and takes no more jobs.
  void shut_down();

 private:
  enum class State { queued, running, done, failed, cancelled };
  struct Job {
    std::string id, page, kind;
    JobWork work;
    State state = State::queued;
    JobContext context;
    nlohmann::json result;
    core::Error error;
  };
  void run(int threads);
  std::shared_ptr<Job> next_locked();
  void forget_old_locked();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<Job>> jobs_;  // in order of submission
  std::uint64_t next_id_ = 1;
  bool stopping_ = false;
  std::vector<std::thread> runners_;
};

}  // namespace velmor::serve
