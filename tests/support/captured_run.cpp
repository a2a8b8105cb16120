/*
 * Gives a run two anonymous files as its console and error streams, and reads both back once it
 * has returned.
 */
#include "tests/support/captured_run.hpp"

#include "coupler/records/run_control.hpp"
#include "tests/support/anonymous_file.hpp"

namespace velmor::testing {

CapturedRun capture_run(const std::function<void(records::RecordEngine&)>& body) {
  records::RunStreams streams;
  streams.console_fd = anonymous_file();
  streams.error_fd = anonymous_file();
  CapturedRun run;
  run.status = records::run_program(body, streams);
  // Draining closes the descriptor, so the run must be over.
  run.console = drain(streams.console_fd);
  run.errors = drain(streams.error_fd);
  return run;
}

}  // namespace velmor::testing
