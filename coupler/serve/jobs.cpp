/*
 * Runs the page's heavy jobs in the background and answers the requests that start, poll and
 * cancel them. A POST is checked and turned into work by prepare_job, then queued; a runner thread
 * takes it, runs it without the lock and stores its result or error for later polls. One mutex
 * guards the list and the states of the jobs, and each context has its own for progress and
 * message; where both are held, the queue's is taken first. Cancelling only sets a flag that the
 * work must watch.
 */
#include "coupler/serve/jobs.hpp"

#include <algorithm>

#include "coupler/serve/api.hpp"
#include "coupler/serve/description_json.hpp"

namespace velmor::serve {
namespace {

using nlohmann::json;

// The names stand in the order of JobQueue::State and are indexed by its value, so the two must
// change together.
const char* state_name(int s) {
  static constexpr const char* names[] = {"queued", "running", "done", "failed", "cancelled"};
  return names[s];
}

Response reply(const json& body, int status = 200) {
  Response r;
  r.status = status;
  // Bytes that are not valid UTF-8 are replaced; by default dump would throw on them.
  r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

}  // namespace

void JobContext::report(double fraction, std::string message) {
  std::lock_guard lock(mutex_);
  // Progress never falls: at 0.40 a late report of 0.38 from another thread changes only the
  // message.
  if (fraction > progress_) progress_ = std::min(fraction, 1.0);
  message_ = std::move(message);
}

double JobContext::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

std::string JobContext::message() const {
  std::lock_guard lock(mutex_);
  return message_;
}

JobQueue::JobQueue(int threads, int runners) {
  const int n = std::max(runners, 1);
  // The threads are shared out evenly, with at least one for each runner: 8 threads and 2 runners
  // give 4 each, 2 threads and 4 runners give 1 each.
  const int share = std::max(1, threads / n);
  for (int i = 0; i < n; ++i) runners_.emplace_back([this, share] { run(share); });
}

JobQueue::~JobQueue() { shut_down(); }

// Can be called again, as the destructor does: the second time there are no runners left to join.
// Running jobs are waited for until their work returns.
void JobQueue::shut_down() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& job : jobs_) {
      job->context.cancel_.request();
      if (job->state == State::queued) job->state = State::cancelled;
    }
  }
  // The lock is released by now, since the runners need it to wake and to file their last job;
  // joining under it would hang.
  wake_.notify_all();
  for (std::thread& t : runners_)
    if (t.joinable()) t.join();
  runners_.clear();
}

core::Expected<std::string> JobQueue::submit(const std::string& page, const std::string& kind, JobWork work) {
  std::lock_guard lock(mutex_);
  if (stopping_) return core::Error{core::ErrorCode::cancelled, "the server is stopping and takes no more jobs", ""};
  // Only waiting jobs count towards the limit, not the page's running one.
  const auto waiting = std::count_if(jobs_.begin(), jobs_.end(),
                                     [&](const auto& j) { return j->page == page && j->state == State::queued; });
  if (static_cast<std::size_t>(waiting) >= max_waiting_per_page) {
    return core::Error{core::ErrorCode::limit_exceeded,
                       "this page has " + std::to_string(waiting) + " jobs waiting already; cancel one or wait for it", ""};
  }
  auto job = std::make_shared<Job>();
  // Ids run j1, j2 and on from the counter and are not used twice, so the id of a forgotten job
  // never finds another.
  job->id = std::to_string(next_id_++).insert(0, 1, 'j');
  job->page = page;
  job->kind = kind;
  job->work = std::move(work);
  job->context.message_ = "waiting for the page's running job";
  jobs_.push_back(job);
  forget_old_locked();
  wake_.notify_all();
  return job->id;
}

// Needs mutex_ held. Drops the oldest finished jobs first; waiting and running ones stay even if
// the list is then longer than the limit.
void JobQueue::forget_old_locked() {
  while (jobs_.size() > max_kept_jobs) {
    auto finished = std::find_if(jobs_.begin(), jobs_.end(), [](const auto& j) {
      return j->state != State::queued && j->state != State::running;
    });
    if (finished == jobs_.end()) return;
    jobs_.erase(finished);
  }
}

// Needs mutex_ held. Takes the oldest waiting job whose page has none running: while page A runs
// one job and has a second waiting, a later job of page B goes first.
std::shared_ptr<JobQueue::Job> JobQueue::next_locked() {
  for (auto& job : jobs_) {
    if (job->state != State::queued) continue;
    const bool page_busy = std::any_of(jobs_.begin(), jobs_.end(), [&](const auto& j) {
      return j->page == job->page && j->state == State::running;
    });
    if (!page_busy) return job;
  }
  return nullptr;
}

void JobQueue::run(int threads) {
  core::WorkerPool pool(threads);
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || next_locked() != nullptr; });
      if (stopping_) return;
      // Not null, because the lock has been held since the wait found a job.
      job = next_locked();
      job->state = State::running;
      job->context.pool_ = &pool;
      job->context.message_ = "started";
    }
    core::Expected<json> outcome = core::Error{core::ErrorCode::internal, "the job did not run", ""};
    try {
      outcome = job->work(job->context);
    } catch (const std::bad_alloc&) {
      outcome = core::Error{core::ErrorCode::limit_exceeded, "out of memory: ask for fewer samples or points", ""};
    } catch (const std::exception& e) {
      outcome = core::Error{core::ErrorCode::internal, std::string("internal error: ") + e.what(), ""};
    }
    {
      std::lock_guard lock(mutex_);
      // Frees what the work captured; the job itself stays listed for its result.
      job->work = nullptr;
      job->context.pool_ = nullptr;
      // The flag goes before the outcome: a job cancelled just as it finished ends as cancelled
      // and its result is dropped.
      if (job->context.cancel_.requested()) {
        job->state = State::cancelled;
      } else if (outcome) {
        job->state = State::done;
        job->result = std::move(*outcome);
        job->context.report(1.0, "done");
      } else {
        job->state = State::failed;
        job->error = outcome.error();
      }
      forget_old_locked();
    }
    // The page is free again, so its next waiting job may now start on any runner.
    wake_.notify_all();
  }
}

std::optional<json> JobQueue::state(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& job : jobs_) {
    if (job->id != id) continue;
    json j{{"kind", job->kind},
           {"state", state_name(static_cast<int>(job->state))},
           {"progress", job->context.progress()},
           {"message", job->context.message()}};
    if (job->state == State::done) j["result"] = job->result;
    if (job->state == State::failed) j["error"] = {{"message", job->error.message}, {"item", job->error.item}};
    return j;
  }
  return std::nullopt;
}

// True means that the id is known. A waiting job ends at once, a running one when its work
// returns, and a finished one keeps its state.
bool JobQueue::cancel(const std::string& id) {
  std::lock_guard lock(mutex_);
  for (auto& job : jobs_) {
    if (job->id != id) continue;
    job->context.cancel_.request();
    if (job->state == State::queued) job->state = State::cancelled;
    return true;
  }
  return false;
}

Response JobQueue::handle(const Request& request) {
  if (request.path == "/api/jobs") {
    if (request.method != "POST") return error_response(405, "/api/jobs takes POST, not " + request.method.substr(0, 20));
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
      return error_response(400, "the request's body must be a JSON object such as {\"kind\": \"verify\", \"description\": {...}}");
    if (!body.contains("kind") || !body["kind"].is_string())
      return error_response(400, "a job needs its kind: \"design\", \"tolerance\" or \"verify\"", "kind");
    const std::string kind = body["kind"].get<std::string>();
    if (!body.contains("description")) return error_response(400, "the request has no description", "description");
    auto d = description_from_json(body["description"]);
    if (!d) return error_response(400, d.error().message, d.error().item);
    const json options = body.contains("options") ? body["options"] : json::object();
    if (!options.is_object()) return error_response(400, "options must be an object", "options");
    auto work = prepare_job(kind, *d, options);
    if (!work) return error_response(400, work.error().message, work.error().item);
    std::string page = request.header("X-Velmor-Page").substr(0, 64);
    auto id = submit(page, kind, std::move(*work));
    // A full queue for the page gives 409, a stopping server 503.
    if (!id) return error_response(id.error().code == core::ErrorCode::limit_exceeded ? 409 : 503, id.error().message);
    return reply({{"job", *id}});
  }
  // Expects a path under /api/jobs/; the prefix is cut off without being tested.
  const std::string id = request.path.substr(std::string("/api/jobs/").size());
  if (request.method == "GET") {
    auto s = state(id);
    if (!s) return error_response(404, "no job " + id.substr(0, 40));
    return reply(*s);
  }
  if (request.method == "DELETE") {
    if (!cancel(id)) return error_response(404, "no job " + id.substr(0, 40));
    return reply({{"state", "cancelled"}});
  }
  return error_response(405, "/api/jobs/<id> takes GET or DELETE, not " + request.method.substr(0, 20));
}

}  // namespace velmor::serve
