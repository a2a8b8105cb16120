/*
 * Runs one fuzz input as the input file of a program run: the bytes go into the folder, the run's
 * streams are pointed at the in-memory files, and the caller's pass repeats inside the engine
 * until the run has ended. The error stream is then read back and must hold the READ failure
 * report that every such run ends with.
 */
#include "fuzz/read_fuzz.hpp"

#include <string>

#include "fuzz/fuzz_folder.hpp"

namespace velmor::fuzzing {
namespace {

struct Harness {
  FuzzFolder folder;
  MemoryFile console{"console"};
  MemoryFile errors{"errors"};
};

}  // namespace

void fuzz_reads(const std::uint8_t* data, std::size_t size, void (*read_pass)(records::RecordUnit& in)) {
  // Built on the first input and kept for the life of the process, so folder and streams carry
  // over from run to run; this is why both streams are emptied before each one.
  static const Harness harness;
  harness.folder.write_file("input.dat", data, size);
  harness.console.clear();
  harness.errors.clear();

  records::RunStreams streams;
  streams.console_fd = harness.console.fd();
  streams.error_fd = harness.errors.fd();
  streams.directory_fd = harness.folder.fd();
  const int status = records::run_program(
      [read_pass](records::RecordEngine& engine) {
        records::RecordUnit& in = engine.open_unit(1, "input.dat");
        // Every read consumes at least one character, so the file ends, and the run with it.
        while (!engine.ended()) read_pass(in);
      },
      streams);

  const std::string errors = harness.errors.contents();
  if (status != 1 || !errors.starts_with("\r\nrun-time error F6") ||
      errors.find(": READ(input.dat)\r\n- ") == std::string::npos) {
    fail("reading ends at the end of the file or at a value that cannot be read, with its report", errors);
  }
  // Reached only when the report was as expected, because fail() does not return.
  harness.folder.remove_files({"input.dat"});
}

}  // namespace velmor::fuzzing
