#pragma once
// velmor verify: the converged engine cross-checked by the finite-element solution of the
// quarter section over a description's sweep, with verify.txt and verify.svg beside the
// description.
//
//   velmor verify [--dir FOLDER | --description FILE] [--points K] [--accuracy TOL] [--threads N]

#include <filesystem>
#include <functional>
#include <ostream>

#include "app/tolerance_command.hpp"

namespace velmor::app {

// Runs the command; argv[0] is the command's own name ("verify"). Returns 0 when the two methods
// agree within their combined estimates at every point compared, 1 when they do not, when the
// description cannot be read or a file cannot be written, 2 for a wrong option (message on err).
int run_verify_command(int argc, const char* const* argv,
                       const std::function<DescriptionRead(const std::filesystem::path&)>& read_description,
                       std::ostream& out, std::ostream& err);

}  // namespace velmor::app
