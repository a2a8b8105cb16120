#pragma once
// velmor drawing: the drawings of a coupler for the workshop (STEP of the channel and of the half
// split block, DXF and SVG of the E-plane outline); velmor describe: every dimension of the whole
// line, named once, with the quarter entry it comes from.

#include <filesystem>
#include <functional>
#include <iosfwd>

#include "coupler/core/error.hpp"
#include "coupler/core/geometry.hpp"

namespace velmor::app {

// Reads a coupler description file (legacy or named) to its quarter; the error's message is the
// reader's, complete on its own.
using QuarterReader = std::function<core::Expected<core::Geometry>(const std::filesystem::path&)>;

// argv[0] is the command's own name, the options follow. Both take --dir FOLDER (its vlmdat.dat)
// or --description FILE, by default vlmdat.dat in the current folder. Exit status: 0 done, 1 the
// description cannot be read or drawn or a file cannot be written (the reason on err), 2 a wrong
// command line; --help prints the usage to out (status 0).
int run_drawing_command(int argc, char** argv, const QuarterReader& read, std::ostream& out, std::ostream& err);
int run_describe_command(int argc, char** argv, const QuarterReader& read, std::ostream& out, std::ostream& err);

}  // namespace velmor::app
