// Formatted reads on arbitrary bytes: the bytes become the input file, and read statements
// of the kinds the description uses (and a few more the notation allows) take fields from it
// one after the other until the file ends. Every read either delivers finite values or ends
// the run with a READ failure report.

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

void expect_finite(float v) {
  if (!std::isfinite(v)) fail("a real read from a field is finite", std::to_string(v));
}

// One pass over the statements; each begins at the start of a record.
void read_statements(RecordUnit& in) {
  int n = 0, m = 0;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  read_formatted(in, "(I2)", {n});
  read_formatted(in, "(E12.6)", {x, y});
  expect_finite(x);
  expect_finite(y);
  read_formatted(in, "(E12.6)", {x, y, z});
  expect_finite(x);
  expect_finite(y);
  expect_finite(z);
  read_formatted(in, "(I5,E10.4)", {n, x});
  expect_finite(x);
  read_formatted(in, "(2X,I3,1X,E8.3,I1)", {m, y, n});
  expect_finite(y);
  read_formatted(in, "(E12.6)", {n});  // a real field into an integer target
  read_formatted(in, "(I4)", {x});     // an integer field into a real target
  expect_finite(x);
}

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
        for (;;) read_statements(in);  // every statement consumes a record: the file ends
      },
      streams);

  const std::string errors = harness.errors.contents();
  if (status != 1 || !errors.starts_with("\r\nrun-time error F6") ||
      errors.find(": READ(input.dat)\r\n- ") == std::string::npos) {
    fail("reading ends at the end of the file or at a field that cannot be read, with its report", errors);
  }
  harness.folder.remove_files({"input.dat"});
  return 0;
}
