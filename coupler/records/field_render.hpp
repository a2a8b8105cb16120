#pragma once
// Text of integer (Iw) and real (Ew.d) fields, before right-alignment in their width.

#include <cstddef>

namespace velmor::records {

// Room for the longest text either renderer produces.
inline constexpr std::size_t FIELD_TEXT_CAPACITY = 64;

// Minus sign for a negative value, then the digits without leading zeros. Returns the length.
std::size_t render_integer(int value, char* text);

// Exponent form with no digit before the point: [-].DDDDDDE+XX with d digits.
// The exact value is first rounded to 17 significant digits (from its first 18, half up),
// then to min(d, 7) digits, half up on the first dropped digit. Zero of either sign is
// .000…E+00 without a sign. A value that is not finite has no text (length 0), and a d too
// large for the field text gives length 0 as well. Returns the length.
std::size_t render_real(float value, int d, char* text);

}  // namespace velmor::records
