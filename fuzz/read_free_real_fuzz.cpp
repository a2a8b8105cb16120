// Free-form reads of one real on arbitrary bytes: the bytes become the input file and reals
// are read one after the other until the file ends. Every read either delivers a finite value
// (or leaves its target alone) or ends the run with a READ failure report.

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

// One free-form read; the value delivered is finite.
void read_value(RecordUnit& in) {
  float value = 0.0f;
  read_free_real(in, value);
  if (!std::isfinite(value)) fail("a free-form real is finite", std::to_string(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmor::fuzzing::fuzz_reads(data, size, read_value);
  return 0;
}
