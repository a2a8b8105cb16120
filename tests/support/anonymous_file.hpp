#pragma once
// Files with no name, for capturing what a run or a child process writes.

#include <string>

namespace velmor::testing {

// A file with no name, open for reading and writing, that disappears when closed.
int anonymous_file();

// Everything written to an anonymous file; closes it.
std::string drain(int fd);

}  // namespace velmor::testing
