// Free-form reads of one real on arbitrary bytes: the bytes become the input file and reals
// are read one after the other until the file ends. Every read either delivers a finite value
// (or leaves its target alone) or ends the run with a READ failure report.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "coupler/records/records.hpp"
#include "fuzz/fuzz_folder.hpp"

namespace {

using velmor::fuzzing::fail;
using namespace velmor::records;

struct Harness {
  velmor::fuzzing::FuzzFolder folder;
  velmor::fuzzing::MemoryFile console{"console"};
  velmor::fuzzing::MemoryFile errors{"errors"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Harness harness;
  harness.folder.write_file("input.dat", data, size);
  harness.console.clear();
  harness.errors.clear();

  RunStreams streams;
  streams.console_fd = harness.console.fd();
  streams.error_fd = harness.errors.fd();
  streams.directory_fd = harness.folder.fd();
  const int status = run_program(
      [] {
        RecordUnit& in = open_unit(1, "input.dat");
        for (;;) {  // every read consumes at least one character: the file ends
          float value = 0.0f;
          read_free_real(in, value);
          if (!std::isfinite(value)) fail("a free-form real is finite", std::to_string(value));
        }
      },
      streams);

  const std::string errors = harness.errors.contents();
  if (status != 1 || !errors.starts_with("\r\nrun-time error F6") ||
      errors.find(": READ(input.dat)\r\n- ") == std::string::npos) {
    fail("reading ends at the end of the file or at a value that cannot be read, with its report", errors);
  }
  harness.folder.remove_files({"input.dat"});
  return 0;
}
