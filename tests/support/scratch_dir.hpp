#pragma once
// A temporary folder that a test works in: created empty, made the current directory, and
// removed with everything in it when the test ends.

#include <string>

namespace velmor::testing {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// Whole-file helpers, raw bytes (no line-end translation).
void write_file(const std::string& name, const std::string& bytes);
std::string read_file(const std::string& name);
bool file_exists(const std::string& name);

}  // namespace velmor::testing
