#pragma once
// What every fuzz target shares: one temporary folder per process, in which each input is
// written as a file and the files of a run are removed again afterwards, and two anonymous
// in-memory files that take the console transcript and the error stream of a run.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace velmor::fuzzing {

class FuzzFolder {
 public:
  FuzzFolder();
  ~FuzzFolder();
  FuzzFolder(const FuzzFolder&) = delete;
  FuzzFolder& operator=(const FuzzFolder&) = delete;

  int fd() const { return fd_; }

  // The bytes as the file `name` of the folder (created or replaced).
  void write_file(const char* name, const std::uint8_t* data, std::size_t size) const;
  // Removes the named files, those that exist.
  void remove_files(std::initializer_list<const char*> names) const;

 private:
  std::string path_;
  int fd_ = -1;
};

// An anonymous in-memory file, emptied before each run.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int fd() const { return fd_; }
  void clear() const;
  // Everything written since the last clear().
  std::string contents() const;

 private:
  int fd_ = -1;
};

// Ends the process with a report the fuzzer catches, naming the broken expectation.
[[noreturn]] void fail(const char* what, const std::string& detail);

}  // namespace velmor::fuzzing
