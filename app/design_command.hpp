#pragma once
// velmor design: a coupler's dimensions from its coupling, band, port guide and branch count.

#include "coupler/core/parallel.hpp"

namespace velmor::app {

// Runs the design command. argv[0] names the command (ignored: "design" when called as
// `velmor design ...`), the options follow. Writes the design into the --out folder and a summary
// to standard output. Returns 0 when the design meets the requirements, 1 when it does not (the
// best design is still written) or a file cannot be written, 2 for a wrong command line (the
// message on standard error); --help lists the options (status 0).
// options_only: return 0 once the options and the request are checked, before the --out folder is
// touched or anything is designed (what the command-line fuzzer exercises).
// cancel: a stop asked for from outside (an interrupt): the design ends at its next evaluation
// without writing anything (status 1), and removes the --out folder if it made it and it is empty.
// progress_on_terminal: standard error is a terminal (a line redrawn there), else a message every
// ten seconds of a long design: evaluations done of the planned ones, the best shortfall so far.
int run_design_command(int argc, char** argv, bool options_only = false, const core::Cancellation* cancel = nullptr,
                       bool progress_on_terminal = false);

}  // namespace velmor::app
