#pragma once
// Numbers as the output files print them: the shortest decimal that reads back as the same value,
// so a reader gets exactly what the program computed and no more digits than that needs.

#include <string>

namespace velmor::output {

// The shortest text that reads back as the same double ("0.1", "1e-05", "nan" never: see finite).
std::string shortest(double v);
// The shortest text that reads back as the same 32-bit float.
std::string shortest(float v);

// A frequency in GHz as a sweep in 32-bit arithmetic meant it: f_hz is the float the run computed
// (f1 + i * df in single precision); the text is the shortest decimal of that float in Hz with its
// decimal point moved by nine places, so 8.37e9 Hz prints as 8.37 rather than the 8.369999 of
// f * 1e-9 rounded once more.
std::string grid_ghz(float f_hz);

}  // namespace velmor::output
