#pragma once
// velmor verify: the converged engine cross-checked by the finite-element solution of the
// quarter section over a description's sweep, both as engines of the common interface, with verify.txt and verify.svg beside the
// description.
//
//   velmor verify [--dir FOLDER | --description FILE] [--points K] [--accuracy TOL] [--threads N]

#include <filesystem>
#include <functional>
#include <ostream>

#include "app/tolerance_command.hpp"
#include "coupler/core/parallel.hpp"

namespace velmor::app {

// What the command needs from the rest of the program.
struct VerifyServices {
  std::function<DescriptionRead(const std::filesystem::path&)> read_description;
  // Standard error is a terminal: a progress line per method there, else a message every ten
  // seconds of a long check.
  bool progress_on_terminal = false;
  // A stop asked for from outside (an interrupt): the check ends at its next point, writes
  // nothing and returns 1.
  const core::Cancellation* cancel = nullptr;
};

// Runs the command; argv[0] is the command's own name ("verify"). Returns 0 when the two methods
// agree within their combined estimates at every point compared, 1 when they do not, when the
// description cannot be read, a file cannot be written or the check was stopped, 2 for a wrong
// option (message on err).
int run_verify_command(int argc, const char* const* argv, const VerifyServices& services, std::ostream& out,
                       std::ostream& err);
int run_verify_command(int argc, const char* const* argv,
                       const std::function<DescriptionRead(const std::filesystem::path&)>& read_description,
                       std::ostream& out, std::ostream& err);

}  // namespace velmor::app
