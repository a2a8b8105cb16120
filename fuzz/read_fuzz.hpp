#pragma once
// What the two read targets share: the bytes become the input file "input.dat", and passes of
// read statements take values from it until it ends. Every read either delivers its values or
// ends the run with a READ failure report naming the file, which is what the run must end with.

#include <cstddef>
#include <cstdint>

#include "coupler/records/records.hpp"

namespace velmor::fuzzing {

// `read_pass` reads from the unit and checks what it got; it is repeated until the run ends.
void fuzz_reads(const std::uint8_t* data, std::size_t size, void (*read_pass)(records::RecordUnit& in));

}  // namespace velmor::fuzzing
