#pragma once
// The JSON API behind the design page of `velmor serve`, apart from any socket: a request in
// (method, path, headers, body), a response out. The HTTP server of the command line hands every
// request here, and the tests call it directly.
//
// Every failure is a response, never an exception out of handle(): 400 for a bad value (the
// library's own message, as the command line prints it), 403 for a request from a foreign Host
// or Origin, 404, 405, 409, 413 for a body over the cap, 500 for a fault of the program.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coupler/core/engine.hpp"
#include "coupler/core/parallel.hpp"

namespace velmor::serve {

struct Request {
  std::string method;  // "GET", "POST", "DELETE", ...
  std::string path;    // without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of a header, its name compared without regard to case; empty when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::string attachment;  // a file's name: sent as Content-Disposition: attachment; filename="..."
};

// The largest request body taken, and the most points of one sweep.
inline constexpr std::size_t max_body_bytes = 1024 * 1024;
inline constexpr std::size_t max_sweep_points = 2001;

// A sweep asked without an accuracy: one pass at fixed mode counts, this density relative to the
// legacy rule, every point with its estimate from half the counts (about 2e-3 on the bundled
// 4-branch coupler, 101 points in about 45 ms on one core): a fixed cost whatever the line. With
// an accuracy the converged engine climbs its ladder until its estimate is below it; the page's
// live pass asks 1e-3, which the edge-conditioned expansion's first rung gives the bundled coupler
// in about 18 ms.
inline constexpr double live_density = 4.0;

struct ServeSettings {
  std::filesystem::path folder = ".";  // where the description is read from and a save writes
  // The Host header values this server answers ("127.0.0.1:8765", "localhost:8765", ...).
  std::vector<std::string> hosts;
  core::WorkerPool* pool = nullptr;      // the workers of the page's sweeps and exports; nullptr: one thread
  // The threads of the jobs, shared out among the runners (< 1: as many as pool has): apart from
  // pool, so that a long job never holds up the live sweep of a moving slider.
  int job_threads = 0;
  int job_runners = 2;                    // heavy jobs that run at once (of different pages)
};

// The Host values of a server listening on `port` at `bind`: the three loopback names, and the
// bind address itself when it is another.
std::vector<std::string> allowed_hosts(const std::string& bind, int port);

class JobQueue;

class Api {
 public:
  explicit Api(ServeSettings settings);
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  Response handle(const Request& request);

  // Cancels every job, waits for the running ones to stop and refuses new ones: the server's
  // end (an interrupt).
  void shut_down();

  const ServeSettings& settings() const { return settings_; }

 private:
  Response route(const Request& request);
  Response coupler();
  Response geometry(const Request& request);
  Response sweep(const Request& request);
  Response export_file(const Request& request, std::string_view kind);
  Response save(const Request& request);

  ServeSettings settings_;
  std::unique_ptr<core::Engine> converged_;
  std::unique_ptr<core::Engine> live_;  // one pass at live_density, each point with its estimate
  std::unique_ptr<JobQueue> jobs_;
};

// An error response: {"error": {"message": ..., "item": ...}}.
Response error_response(int status, const std::string& message, const std::string& item = "");

}  // namespace velmor::serve
