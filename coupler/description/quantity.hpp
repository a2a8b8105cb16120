#pragma once
// Quantities written with their unit, as the named description holds them: "22.86 mm",
// "8.2 GHz", "10 MHz".
//
// A quantity is read into the double nearest to its decimal value in SI units and, where it
// would otherwise differ (a decimal within half a double's step of the midpoint between two
// 32-bit floats), moved by the least amount that makes its 32-bit rounding the float nearest to
// the decimal. The legacy engine, which keeps every value as a 32-bit float, thus holds exactly
// what it would hold had the same decimal been read from a legacy description.

#include <string>
#include <string_view>

#include "coupler/description/expected.hpp"

namespace velmor::description {

// Units of length: m, cm, mm, um, µm (micro sign U+00B5 or Greek mu U+03BC).
// Units of frequency: GHz, MHz, kHz, Hz.
// The number is a decimal with an optional sign, decimal point and exponent (e or E), with or
// without blanks before the unit; the unit is required and case-sensitive ("mm", not "MM").
// Failure (the message says what is wrong and shows a correct example, without a key or line):
// no number, no or an unknown unit, a unit of the other kind, a magnitude beyond the range of a
// 32-bit float. A magnitude below the smallest float is kept as a double; its float is zero,
// as a legacy read gives.
Expected<double> parse_length(std::string_view text);       // metres
Expected<double> parse_frequency(std::string_view text);    // Hz; its 32-bit form is legacy_ghz

// The text of a length in millimetres ("22.86 mm") and of a frequency in GHz, or in MHz below
// 1 GHz ("10 MHz"), that the parsers above read back as exactly `value`; the fewest digits that
// do so. Precondition: value finite.
std::string length_text(double metres);
std::string frequency_text(double hz);

}  // namespace velmor::description
