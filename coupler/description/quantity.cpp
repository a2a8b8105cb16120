#include "coupler/description/quantity.hpp"

#include "coupler/core/band.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "coupler/description/decimal_text.hpp"
#include "coupler/description/legacy_text.hpp"

namespace velmor::description {
namespace {

enum class Kind { length, frequency };

struct Unit {
  std::string_view symbol;
  Kind kind;
  int power;  // value in the reference unit (metre, GHz) = number * 10^power
};

// Frequencies are referred to GHz, the unit in which the legacy engine keeps them as floats.
constexpr Unit units[] = {
    {"m", Kind::length, 0},          {"cm", Kind::length, -2},         {"mm", Kind::length, -3},
    {"um", Kind::length, -6},        {"\xC2\xB5m", Kind::length, -6},  {"\xCE\xBCm", Kind::length, -6},
    {"GHz", Kind::frequency, 0},     {"MHz", Kind::frequency, -3},     {"kHz", Kind::frequency, -6},
    {"Hz", Kind::frequency, -9},
};

// Significant digits that a 32-bit float needs at most: a length written with no more is read
// as a float, one written with more as a double.
constexpr int max_float_digits = 9;

constexpr const char* length_example = "\"22.86 mm\" (units m, cm, mm, um or \xC2\xB5m)";
constexpr const char* frequency_example = "\"8.2 GHz\" (units GHz, MHz, kHz or Hz)";

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number as its significant digits and a power of ten: value = digits * 10^scale.
struct ScannedNumber {
  bool negative = false;
  std::string digits;   // without leading zeros; empty for zero
  long long scale = 0;  // saturated far beyond any float's range
  int typed_digits = 0;  // significant digits as written, trailing zeros included ("22.860" 5)
};

// Reads the number at the start of `text`; the rest (blanks and the unit) is left in `rest`.
bool scan_number(std::string_view text, ScannedNumber& number, std::string_view& rest) {
  std::size_t k = 0;
  if (k < text.size() && (text[k] == '+' || text[k] == '-')) number.negative = text[k++] == '-';
  bool any_digit = false;
  bool point = false;
  for (; k < text.size(); ++k) {
    const char c = text[k];
    if (is_digit(c)) {
      any_digit = true;
      if (!number.digits.empty() || c != '0') number.digits.push_back(c);
      if (!number.digits.empty()) ++number.typed_digits;
      if (point) --number.scale;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any_digit) return false;
  // An exponent only when digits follow it: "2e" is the number 2 and a unit "e".
  if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
    std::size_t j = k + 1;
    bool exponent_negative = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) exponent_negative = text[j++] == '-';
    if (j < text.size() && is_digit(text[j])) {
      long long exponent = 0;
      for (; j < text.size() && is_digit(text[j]); ++j) {
        if (exponent < 1000000000) exponent = exponent * 10 + (text[j] - '0');
      }
      number.scale += exponent_negative ? -exponent : exponent;
      k = j;
    }
  }
  // Trailing zeros of the digits move into the scale, so that the digit count is what matters.
  while (!number.digits.empty() && number.digits.back() == '0') {
    number.digits.pop_back();
    ++number.scale;
  }
  rest = text.substr(k);
  return true;
}

// The number times 10^power as text for from_chars, and its decimal magnitude (the exponent of
// its leading digit).
std::string chars_for(const ScannedNumber& n, int power, long long& magnitude) {
  const long long scale = n.scale + power;
  magnitude = scale + static_cast<long long>(n.digits.size()) - 1;
  return (n.negative ? "-" : "") + n.digits + "e" + std::to_string(scale);
}

template <class Real>
bool to_real(const std::string& chars, long long magnitude, Real& value) {
  const auto [end, ec] = std::from_chars(chars.data(), chars.data() + chars.size(), value);
  (void)end;
  if (ec == std::errc()) return true;
  if (magnitude > 0) return false;  // beyond the range
  value = chars[0] == '-' ? -Real(0) : Real(0);  // below the smallest value: zero, as a legacy read
  return true;
}

struct Parsed {
  double reference = 0.0;  // in the reference unit: metres, or GHz for a frequency
  float stored = 0.0f;     // the float nearest to the decimal in the reference unit
  ScannedNumber number;
  int power = 0;
};

Expected<Parsed> parse_quantity(std::string_view text, Kind kind) {
  const char* example = kind == Kind::length ? length_example : frequency_example;
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about "\"" + std::string(...).
  std::string shown(1, '"');
  shown.append(text);
  shown.push_back('"');
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  Parsed parsed;
  std::string_view rest;
  if (!scan_number(text, parsed.number, rest)) {
    return description_error(shown + " does not begin with a number; write it as " + example, {}, 0);
  }
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  if (rest.empty()) return description_error(shown + " has no unit; write it as " + example, {}, 0);
  const Unit* unit = nullptr;
  for (const Unit& u : units) {
    if (u.symbol == rest) unit = &u;
  }
  if (unit == nullptr) {
    return description_error(shown + " has an unknown unit \"" + std::string(rest) + "\"; write it as " + example, {}, 0);
  }
  if (unit->kind != kind) {
    return description_error(shown + " is a " + (kind == Kind::length ? "frequency" : "length") +
                            " where a " + (kind == Kind::length ? "length" : "frequency") +
                            " belongs; write it as " + example, {}, 0);
  }
  parsed.power = unit->power;
  if (parsed.number.digits.empty()) {
    parsed.reference = parsed.number.negative ? -0.0 : 0.0;
    parsed.stored = static_cast<float>(parsed.reference);
    return parsed;
  }
  long long magnitude = 0;
  const std::string chars = chars_for(parsed.number, unit->power, magnitude);
  if (!to_real(chars, magnitude, parsed.stored) || !to_real(chars, magnitude, parsed.reference)) {
    return description_error(shown + " is beyond the range of a 32-bit float (about 3.4e38 " +
                            (kind == Kind::length ? "m" : "GHz") + "), which the legacy engine holds", {}, 0);
  }
  return parsed;
}

// Moves `value` by the fewest steps of a double toward `nearest` until its 32-bit rounding is
// `nearest`, the float nearest to the decimal; one step is all a correctly rounded decimal needs.
double agree_with_float(double value, float nearest) {
  for (int step = 0; step < 4 && static_cast<float>(value) != nearest; ++step) {
    value = std::nextafter(value, static_cast<double>(nearest));
  }
  return static_cast<float>(value) == nearest ? value : static_cast<double>(nearest);
}

// compact_text without a zero fraction: "10.0" reads better as "10", "7.0e-6" as "7e-6"; the
// named format needs no decimal point.
std::string plain_text(const Decimal& d) {
  std::string number = compact_text(d);
  const std::size_t zero_fraction = number.find(".0");
  if (zero_fraction != std::string::npos &&
      (zero_fraction + 2 == number.size() || number[zero_fraction + 2] == 'e')) {
    number.erase(zero_fraction, 2);
  }
  return number;
}

// Zeros after the last digit up to ten significant digits, so that the parser takes the decimal
// for a double: "22.86" becomes "22.86000000". The value is unchanged.
std::string with_double_digits(Decimal d) {
  if (d.digits != "0" && static_cast<int>(d.digits.size()) <= max_float_digits) {
    d.digits.append(static_cast<std::size_t>(max_float_digits + 1) - d.digits.size(), '0');
  }
  std::string number = compact_text(d);
  return number;
}

// A double that is no float: its shortest text of ten digits or more, which the parser reads
// back as it, else its exact decimal expansion.
template <class Parse>
std::string exact_text(double value, int shift, const char* unit, Parse parse) {
  std::string text = with_double_digits(shifted(shortest_decimal(value), shift)) + " " + unit;
  const auto back = parse(text);
  if (back && *back == value) return text;
  // A double that lies on a float midpoint: only its exact expansion reads back to it.
  char exact[1200];
  std::snprintf(exact, sizeof exact, "%.800e", value);
  std::string e = exact;
  const std::size_t epos = e.find('e');
  std::string mantissa = e.substr(0, epos);
  while (mantissa.back() == '0') mantissa.pop_back();
  if (mantissa.back() == '.') mantissa.pop_back();
  const int exponent = std::stoi(e.substr(epos + 1)) + shift;
  return mantissa + "e" + std::to_string(exponent) + " " + unit;
}

}  // namespace

Expected<double> parse_length(std::string_view text) {
  const auto parsed = parse_quantity(text, Kind::length);
  if (!parsed) return parsed.error();
  if (parsed->number.typed_digits <= max_float_digits) return static_cast<double>(parsed->stored);
  return agree_with_float(parsed->reference, parsed->stored);
}

Expected<double> parse_frequency(std::string_view text) {
  const auto parsed = parse_quantity(text, Kind::frequency);
  if (!parsed) return parsed.error();
  // What a legacy read of the same decimal gives: its GHz float times 1e9, rounded to the float
  // in Hz that the legacy engine sweeps from, widened.
  return static_cast<double>(static_cast<float>(static_cast<double>(parsed->stored) * core::hz_per_ghz));
}

std::string length_text(double metres) {
  const float stored = static_cast<float>(metres);
  if (static_cast<double>(stored) == metres) {
    // A float (a value a legacy read or a short decimal gave): its shortest decimal, at most nine
    // digits, reads back as it; in scientific form where the positional one would add zeros
    // beyond the ninth digit ("1234567890 mm" would be read as a double).
    const Decimal d = shifted(shortest_decimal(stored), 3);
    const std::string text = plain_text(d) + " mm";
    if (const auto back = parse_length(text); back && *back == metres) return text;
    return scientific_text(d) + " mm";
  }
  return exact_text(metres, 3, "mm", parse_length);
}

std::string frequency_text(double hz) {
  const Decimal ghz = shortest_decimal(legacy_ghz(hz));
  const bool below_a_gigahertz = ghz.digits != "0" && ghz.exponent < 0;
  std::string number = plain_text(below_a_gigahertz ? shifted(ghz, 3) : ghz);
  return number + (below_a_gigahertz ? " MHz" : " GHz");
}

}  // namespace velmor::description
