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
#include "fuzz/read_fuzz.hpp"

namespace {

using velmor::fuzzing::fail;
using namespace velmor::records;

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
  velmor::fuzzing::fuzz_reads(data, size, read_statements);
  return 0;
}
