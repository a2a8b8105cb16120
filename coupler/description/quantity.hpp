#pragma once
// Quantities written with their unit, as the named description holds them: "22.86 mm",
// "8.2 GHz", "10 MHz".
//
// The legacy engine keeps every value as a 32-bit float; a quantity is read so that it holds
// exactly what it would hold had the same decimal been read from a legacy description:
// - a length written with up to nine significant digits (trailing zeros count), as people and
//   the legacy files write them, is what a legacy read gives: the float nearest to its decimal
//   in metres, widened ("22.86 mm" is 0.022859999909996986 m);
// - a length written with ten or more is the double nearest to its decimal, moved, where it
//   would otherwise differ (a decimal within half a double's step of the midpoint between two
//   floats), by the least amount that makes its 32-bit rounding the float nearest to the
//   decimal ("22.86000000 mm" is 0.02286 m): the form in which a double that is no float is
//   written;
// - a frequency is what a legacy read gives: the float nearest to its decimal in GHz, times 1e9
//   and rounded to the 32-bit float in Hz from which the legacy engine sweeps, widened ("8.2 GHz"
//   is 8200000000 Hz, "10 MHz" 10000000 Hz, "12.3456789 GHz" 12345678848 Hz).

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
Expected<double> parse_frequency(std::string_view text);    // Hz

// The text of a length in millimetres that parse_length reads back as exactly `metres`: the
// shortest decimal of a float ("22.86 mm" for 0.022859999909996986), ten digits or more for a
// double that is no float ("22.86000000 mm" for 0.02286). Precondition: finite.
std::string length_text(double metres);
// The text of a frequency in GHz, or in MHz below 1 GHz ("10 MHz"): the shortest decimal of
// legacy_ghz(hz). parse_frequency reads it back as float(hz) widened: exactly `hz` when it is
// a float in Hz, as every frequency parse_frequency gives is. Precondition: finite, and
// hz * 1e-9 within the float range.
std::string frequency_text(double hz);

}  // namespace velmor::description
