// The jobs of velmor serve: queued per page, run with progress, cancelled at their next step.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

#include "coupler/serve/api.hpp"
#include "coupler/serve/jobs.hpp"

namespace velmor::serve {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Waits (at most 30 s) until the job's state is one of `states`; its last answer.
json wait_for(const JobQueue& queue, const std::string& id, std::initializer_list<const char*> states) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  json s;
  while (std::chrono::steady_clock::now() < until) {
    s = *queue.state(id);
    for (const char* wanted : states)
      if (s["state"] == wanted) return s;
    std::this_thread::sleep_for(5ms);
  }
  return s;
}

// A job that reports steps until it is cancelled or has made `steps` of them.
JobWork stepping(int steps) {
  return [steps](JobContext& job) -> core::Expected<json> {
    for (int i = 0; i < steps; ++i) {
      if (job.cancel().requested()) return core::Error{core::ErrorCode::cancelled, "cancelled", ""};
      job.report(static_cast<double>(i) / steps, "step " + std::to_string(i));
      std::this_thread::sleep_for(1ms);
    }
    return json{{"steps", steps}};
  };
}

TEST(JobQueue, APageRunsOneJobAtATimeAndAnotherPageIsNotHeldUp) {
  JobQueue queue(1, 2);
  const std::string first = *queue.submit("page-a", "test", stepping(100000));
  const std::string second = *queue.submit("page-a", "test", stepping(1));
  const std::string other = *queue.submit("page-b", "test", stepping(1));
  EXPECT_EQ(wait_for(queue, first, {"running"})["state"], "running");
  // The other page's job is done while the first page's second waits for its first.
  EXPECT_EQ(wait_for(queue, other, {"done"})["state"], "done");
  EXPECT_EQ(queue.state(second)->at("state"), "queued");
  // Progress moves, with its message.
  const json running = *queue.state(first);
  EXPECT_GT(running["progress"].get<double>(), 0.0);
  EXPECT_LT(running["progress"].get<double>(), 1.0);
  EXPECT_EQ(running["message"].get<std::string>().rfind("step ", 0), 0u);
  // Cancelled, the first stops at its next step and the second runs to its end.
  EXPECT_TRUE(queue.cancel(first));
  EXPECT_EQ(wait_for(queue, first, {"cancelled"})["state"], "cancelled");
  const json done = wait_for(queue, second, {"done"});
  EXPECT_EQ(done["state"], "done");
  EXPECT_EQ(done["result"]["steps"], 1);
  EXPECT_EQ(done["progress"], 1.0);
  EXPECT_FALSE(queue.cancel("j999"));
}

TEST(JobQueue, AFailureIsReportedWithItsMessageAndAThrowIsNoCrash) {
  JobQueue queue(1, 1);
  const std::string failing = *queue.submit("p", "test", [](JobContext&) -> core::Expected<json> {
    return core::Error{core::ErrorCode::refused, "the engine cannot analyse this coupler", "b[1]"};
  });
  const std::string throwing = *queue.submit("p", "test", [](JobContext&) -> core::Expected<json> {
    throw std::runtime_error("a fault");
  });
  const json f = wait_for(queue, failing, {"failed"});
  EXPECT_EQ(f["error"]["message"], "the engine cannot analyse this coupler");
  EXPECT_EQ(f["error"]["item"], "b[1]");
  EXPECT_EQ(wait_for(queue, throwing, {"failed"})["error"]["message"], "internal error: a fault");
}

TEST(JobQueue, APageCannotPileUpJobsAndAShutDownCancelsEverything) {
  JobQueue queue(1, 1);
  const std::string running = *queue.submit("p", "test", stepping(1000000));
  wait_for(queue, running, {"running"});
  std::vector<std::string> waiting;
  for (std::size_t i = 0; i < max_waiting_per_page; ++i) waiting.push_back(*queue.submit("p", "test", stepping(1)));
  const auto refused = queue.submit("p", "test", stepping(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, core::ErrorCode::limit_exceeded);
  queue.shut_down();
  EXPECT_EQ(queue.state(running)->at("state"), "cancelled");
  for (const std::string& id : waiting) EXPECT_EQ(queue.state(id)->at("state"), "cancelled");
  EXPECT_FALSE(queue.submit("p", "test", stepping(1)));
}

// The real thing through the API: a tolerance run of the bundled design, and one cancelled.
TEST(JobsThroughTheApi, AToleranceRunReportsItsYieldAndACancelStopsOne) {
  core::WorkerPool pool(2);
  ServeSettings settings;
  settings.hosts = allowed_hosts("127.0.0.1", 8765);
  settings.pool = &pool;
  settings.job_runners = 1;  // one page: its job on both threads
  Api api(settings);
  const auto call = [&](const std::string& method, const std::string& path, const json& body = nullptr) {
    Request r{method, path, {{"Host", "127.0.0.1:8765"}, {"X-Velmor-Page", "t"}}, body.is_null() ? "" : body.dump()};
    const Response answer = api.handle(r);
    return std::make_pair(answer.status, json::parse(answer.body));
  };
  const json d = call("GET", "/api/coupler").second["description"];
  // sigma 0: every sample is the nominal design, which meets its requirements: a yield of 1.
  const auto [status, started] = call("POST", "/api/jobs", {{"kind", "tolerance"}, {"description", d}, {"options", {{"sigma", 0.0}, {"samples", 8}}}});
  ASSERT_EQ(status, 200) << started.dump();
  const std::string id = started["job"];
  json s;
  for (int i = 0; i < 3000 && (s = call("GET", "/api/jobs/" + id).second)["state"] != "done"; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(s["state"], "done") << s.dump();
  EXPECT_EQ(s["result"]["yield"], 1.0);
  int counted = 0;
  for (const json& c : s["result"]["histogram"]["counts"]) counted += c.get<int>();
  EXPECT_EQ(counted, 8);
  EXPECT_EQ(s["result"]["histogram"]["edges"].size(), s["result"]["histogram"]["counts"].size() + 1);
  EXPECT_NE(s["result"]["report"].get<std::string>().find("yield"), std::string::npos);

  const json big = call("POST", "/api/jobs", {{"kind", "tolerance"}, {"description", d}, {"options", {{"sigma", 0.02}, {"samples", 20000}}}}).second;
  const std::string long_id = big["job"];
  for (int i = 0; i < 3000 && call("GET", "/api/jobs/" + long_id).second["progress"].get<double>() == 0.0; ++i)
    std::this_thread::sleep_for(5ms);
  const auto [deleted, answer] = call("DELETE", "/api/jobs/" + long_id);
  EXPECT_EQ(deleted, 200);
  EXPECT_EQ(answer["state"], "cancelled");
  for (int i = 0; i < 3000 && (s = call("GET", "/api/jobs/" + long_id).second)["state"] == "running"; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(s["state"], "cancelled");
  EXPECT_LT(s["progress"].get<double>(), 0.5);
}

// A design asks for sweeps until its budget is spent; cancelled, it asks for none after the one
// each of its workers is in (the design's state unwinds at once, not at the end of its budget).
TEST(JobsThroughTheApi, ACancelledDesignAsksForNoMoreSweeps) {
  core::WorkerPool pool(2);
  ServeSettings settings;
  settings.hosts = allowed_hosts("127.0.0.1", 8765);
  settings.pool = &pool;
  Api api(settings);
  const auto call = [&](const std::string& method, const std::string& path, const json& body = nullptr) {
    Request r{method, path, {{"Host", "127.0.0.1:8765"}, {"X-Velmor-Page", "d"}}, body.is_null() ? "" : body.dump()};
    return json::parse(api.handle(r).body);
  };
  // "N sweeps of the optimiser": the sweeps asked so far.
  const auto sweeps = [](const json& s) {
    const std::string m = s["message"];
    return m.find(" sweeps of the optimiser") == std::string::npos ? -1L : std::stol(m);
  };
  const json d = call("GET", "/api/coupler")["description"];
  const std::string id = call("POST", "/api/jobs", {{"kind", "design"}, {"description", d}, {"options", json::object()}})["job"];
  json s;
  for (int i = 0; i < 3000 && sweeps(s = call("GET", "/api/jobs/" + id)) < 3; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_GE(sweeps(s), 3) << s.dump();
  EXPECT_EQ(call("DELETE", "/api/jobs/" + id)["state"], "cancelled");
  const long at_cancel = sweeps(call("GET", "/api/jobs/" + id));
  for (int i = 0; i < 3000 && (s = call("GET", "/api/jobs/" + id))["state"] == "running"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(s["state"], "cancelled");
  const int workers = std::max(1, pool.size() / settings.job_runners);  // the job's share of the threads
  EXPECT_LE(sweeps(s) - at_cancel, workers) << s.dump();
  EXPECT_LT(s["progress"].get<double>(), 0.5);
}

}  // namespace
}  // namespace velmor::serve
