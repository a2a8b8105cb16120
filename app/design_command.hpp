#pragma once
// velmor design: a coupler's dimensions from its coupling, band, port guide and branch count.

namespace velmor::app {

// Runs the design command. argv[0] names the command (ignored: "design" when called as
// `velmor design ...`), the options follow. Writes the design into the --out folder and a summary
// to standard output. Returns 0 when the design meets the requirements, 1 when it does not (the
// best design is still written) or a file cannot be written, 2 for a wrong command line (the
// message on standard error); --help lists the options (status 0).
// options_only: return 0 once the options and the request are checked, before the --out folder is
// touched or anything is designed (what the command-line fuzzer exercises).
int run_design_command(int argc, char** argv, bool options_only = false);

}  // namespace velmor::app
