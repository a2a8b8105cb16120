#pragma once
// Runs the velmor executable as a user would, in a given folder, with its standard output and
// standard error collected.

#include <string>
#include <vector>

namespace velmor::testing {

struct ProcessResult {
  int status = -1;   // exit status (-1 if it did not exit normally)
  std::string out;   // standard output
  std::string err;   // standard error
};

// velmor with these arguments, started in `folder`.
ProcessResult run_velmor(const std::vector<std::string>& args, const std::string& folder = ".");

// Whether a program of this name is on the PATH.
bool on_path(const std::string& program);

// A program on the PATH with these arguments; its exit status.
int run_program_quietly(const std::vector<std::string>& command);

}  // namespace velmor::testing
