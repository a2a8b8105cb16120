#pragma once
// The velmor command line: without options a bare legacy run; options add a folder to run in
// and the Touchstone, CSV and plot outputs.

#include <optional>
#include <string>

#include "coupler/export/export_run.hpp"

namespace velmor::app {

struct CommandLine {
  exports::ExportRequest request;
  std::string description;  // --description FILE: run this description (legacy or .toml) instead
  std::string engine;       // --engine NAME: the registered engine of the run to an accuracy; empty: converged
  std::optional<int> exit_status;  // set when the command line ends here: help, version, an error
};

// Parses the options (CLI11). --help and --version print to standard output (status 0); a
// wrong option prints what is wrong to standard error (status 2).
CommandLine parse_command_line(int argc, char** argv);

}  // namespace velmor::app
