/*
 * Turns a finite float or double into its shortest round-trip decimal digits and lays them out as
 * text. from_scientific_chars splits the output of std::to_chars into sign, digits and exponent,
 * shifted moves the decimal point by changing the exponent alone, and the text functions arrange
 * the same digits without rounding again.
 */
#include "coupler/description/decimal_text.hpp"

#include <charconv>
#include <cstdlib>
#include <system_error>

namespace velmor::description {
namespace {

// std::to_chars in scientific form gives the shortest round-trip digits as "-d.ddde+XX".
template <class Real>
Decimal from_scientific_chars(Real value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  Decimal d;
  if (ec != std::errc()) return d;  // not reached for a finite value: 64 characters are plenty
  const char* p = buffer;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') d.digits.push_back(*p);
  }
  // std::from_chars refuses a leading plus, so "e+03" is read from its first 0, while "e-05" is
  // read from its minus.
  if (p != end) std::from_chars(p + (p[1] == '+' ? 2 : 1), end, d.exponent);
  if (d.digits == "0") {
    d.exponent = 0;
    d.negative = false;  // a negative zero is written as zero: both read back as equal lengths
  }
  return d;
}

}  // namespace

// The argument's type decides the digits: 0.1f gives 0.1, but widened to double first it would
// give 0.10000000149011612.
Decimal shortest_decimal(float value) { return from_scientific_chars(value); }
Decimal shortest_decimal(double value) { return from_scientific_chars(value); }

Decimal shifted(Decimal value, int places) {
  // Zero keeps exponent 0; moved by 3 places, positional_text would print it as 0000.0.
  if (value.digits != "0") value.exponent += places;
  return value;
}

std::string positional_text(const Decimal& value) {
  std::string text = value.negative ? "-" : "";
  const int length = static_cast<int>(value.digits.size());
  if (value.exponent < 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-value.exponent - 1), '0');
    text += value.digits;
    return text;
  }
  // For digits 2286, exponent 1 gives two whole digits, 22.86, and exponent 4 pads one zero,
  // 22860.0.
  const int whole_digits = value.exponent + 1;
  if (whole_digits >= length) {
    text += value.digits;
    text.append(static_cast<std::size_t>(whole_digits - length), '0');
    text += ".0";
  } else {
    text.append(value.digits, 0, static_cast<std::size_t>(whole_digits));
    text += '.';
    text.append(value.digits, static_cast<std::size_t>(whole_digits));
  }
  return text;
}

std::string scientific_text(const Decimal& value) {
  std::string text = value.negative ? "-" : "";
  text += value.digits[0];
  text += '.';
  text += value.digits.size() > 1 ? value.digits.substr(1) : std::string("0");
  text += 'e';
  text += std::to_string(value.exponent);
  return text;
}

std::string compact_text(const Decimal& value) {
  std::string positional = positional_text(value);
  std::string scientific = scientific_text(value);
  return scientific.size() < positional.size() ? scientific : positional;
}

}  // namespace velmor::description
