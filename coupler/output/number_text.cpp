#include "coupler/output/number_text.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace velmor::output {
namespace {

template <class T>
std::string shortest_of(T v) {
  char text[48];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return std::string(text, end);
}

// Digits and a decimal exponent ("837", 7 for 8.37e9) as plain decimal text.
std::string plain_decimal(bool negative, std::string_view digits, int exponent) {
  // value = 0.d1d2d3... * 10^(exponent + 1) with exponent the power of the first digit.
  std::string text = negative ? "-" : "";
  const int point = exponent + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-point), '0');
    text += digits;
  } else if (point >= n) {
    text += digits;
    text.append(static_cast<std::size_t>(point - n), '0');
  } else {
    text += digits.substr(0, static_cast<std::size_t>(point));
    text += '.';
    text += digits.substr(static_cast<std::size_t>(point));
  }
  return text;
}

}  // namespace

std::string shortest(double v) { return shortest_of(v); }
std::string shortest(float v) { return shortest_of(v); }

std::string grid_ghz(float f_hz) {
  char text[48];
  const auto end = std::to_chars(text, text + sizeof text, f_hz, std::chars_format::scientific).ptr;
  const std::string_view s(text, static_cast<std::size_t>(end - text));
  const std::size_t e = s.find('e');
  if (e == std::string_view::npos) return std::string(s);  // inf or nan: nothing to shift
  const bool negative = s.front() == '-';
  std::string digits;
  for (char c : s.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits == "0") return "0";
  const int exponent = std::atoi(std::string(s.substr(e + 1)).c_str()) - 9;
  return plain_decimal(negative, digits, exponent);
}

}  // namespace velmor::output
