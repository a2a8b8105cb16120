#pragma once
// Decimal texts of binary floating-point values: the fewest significant digits that read back,
// by round-to-nearest, as the same value.

#include <string>
#include <string_view>

namespace velmor::description {

// value = (-1)^negative * d0.d1d2... * 10^exponent, with digits = "d0d1d2..." and d0 != '0'
// except for zero, which is digits "0", exponent 0.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// The shortest digits that a correctly rounded reader turns back into `value` (as a 32-bit float
// or as a double). Precondition: value is finite.
Decimal shortest_decimal(float value);
Decimal shortest_decimal(double value);

// The same number with its decimal point moved: times 10^places, exactly.
Decimal shifted(Decimal value, int places);

// "0.02286", "22.86", "12.0": always a digit on each side of the decimal point.
std::string positional_text(const Decimal& value);
// "2.286e-2", "1.0e10": always a decimal point, the exponent without leading zeros.
std::string scientific_text(const Decimal& value);
// The shorter of the two forms; the positional one when they are as long.
std::string compact_text(const Decimal& value);

}  // namespace velmor::description
