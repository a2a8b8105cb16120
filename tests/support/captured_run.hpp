#pragma once
// Runs a piece of the program as one run of the record engine, with the console transcript
// and the error stream captured as bytes.

#include <functional>
#include <string>

#include "coupler/records/record_engine.hpp"

namespace velmor::testing {

struct CapturedRun {
  int status = -1;       // exit status the run ended with
  std::string console;   // bytes written to the console
  std::string errors;    // bytes written to the error stream
};

// The run's files are opened in the current directory (use a ScratchDir); body gets the run's
// record engine.
CapturedRun capture_run(const std::function<void(records::RecordEngine&)>& body);

}  // namespace velmor::testing
