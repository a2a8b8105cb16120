#include "coupler/records/number_scan.hpp"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velmor::records {
namespace {

constexpr std::int64_t EXPONENT_CAP = 1000000000;  // far beyond any finite float or double

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void IntegerScanner::feed(char c) {
  const bool first = !any_char_;
  any_char_ = true;
  if (invalid_) return;
  if ((c == '+' || c == '-') && first) {
    negative_ = (c == '-');
    return;
  }
  if (!is_digit(c)) {
    invalid_ = true;
    return;
  }
  if (!overflow_) {
    magnitude_ = magnitude_ * 10 + (c - '0');
    if (magnitude_ > 2147483648LL) overflow_ = true;
  }
}

ScanResult IntegerScanner::finish(int& value) const {
  if (invalid_) return ScanResult::invalid;
  if (overflow_ || (!negative_ && magnitude_ > 2147483647LL)) return ScanResult::integer_overflow;
  value = static_cast<int>(negative_ ? -magnitude_ : magnitude_);
  return ScanResult::ok;
}

void RealScanner::add_mantissa_digit(char c) {
  mantissa_digit_seen_ = true;
  if (digit_count_ == 0 && c == '0') {  // leading zero: only its place counts
    if (point_seen_) --scale_;
    return;
  }
  if (digit_count_ < MAX_DIGITS) {
    digits_[digit_count_++] = c;
    if (point_seen_) --scale_;
    return;
  }
  if (c != '0') sticky_ = true;
  if (!point_seen_) ++scale_;
}

void RealScanner::feed(char c) {
  const bool first = !any_char_;
  any_char_ = true;
  if (invalid_) return;
  switch (stage_) {
    case Stage::mantissa:
      if (is_digit(c)) {
        add_mantissa_digit(c);
      } else if (c == '.' && !point_seen_) {
        point_seen_ = true;
      } else if ((c == '+' || c == '-') && first) {
        negative_ = (c == '-');
        sign_seen_ = true;
      } else if ((c == '+' || c == '-') && mantissa_digit_seen_) {
        exponent_negative_ = (c == '-');
        stage_ = Stage::exponent_sign;
      } else if ((c == 'E' || c == 'e' || c == 'D' || c == 'd') && mantissa_digit_seen_) {
        stage_ = Stage::exponent_letter;
      } else {
        invalid_ = true;
      }
      return;
    case Stage::exponent_letter:
      if (c == '+' || c == '-') {
        exponent_negative_ = (c == '-');
        stage_ = Stage::exponent_sign;
        return;
      }
      [[fallthrough]];
    case Stage::exponent_sign:
    case Stage::exponent_digits:
      if (!is_digit(c)) {
        invalid_ = true;
        return;
      }
      stage_ = Stage::exponent_digits;
      exponent_ = exponent_ * 10 + (c - '0');
      if (exponent_ > EXPONENT_CAP) exponent_ = EXPONENT_CAP;
      return;
  }
}

ScanResult RealScanner::finish(int implied_decimals, float& value, double* wide_value) const {
  if (invalid_) return ScanResult::invalid;
  if (!mantissa_digit_seen_) {
    // Nothing but blanks, or a sign alone, reads as zero; a point or an exponent without
    // any digit is not a number.
    if (point_seen_ || stage_ != Stage::mantissa) return ScanResult::invalid;
    value = negative_ ? -0.0f : 0.0f;
    if (wide_value != nullptr) *wide_value = negative_ ? -0.0 : 0.0;
    return ScanResult::ok;
  }
  if (stage_ == Stage::exponent_letter || stage_ == Stage::exponent_sign) return ScanResult::invalid;
  if (digit_count_ == 0) {
    value = negative_ ? -0.0f : 0.0f;
    if (wide_value != nullptr) *wide_value = negative_ ? -0.0 : 0.0;
    return ScanResult::ok;
  }

  std::int64_t exponent = scale_ + (exponent_negative_ ? -exponent_ : exponent_);
  if (!point_seen_) exponent -= implied_decimals;
  if (exponent > EXPONENT_CAP) exponent = EXPONENT_CAP;
  if (exponent < -EXPONENT_CAP) exponent = -EXPONENT_CAP;

  // Decimal text of the exact digits: sign, digits (plus a sticky digit), exponent.
  char text[MAX_DIGITS + 32];
  int n = 0;
  if (negative_) text[n++] = '-';
  for (int i = 0; i < digit_count_; ++i) text[n++] = digits_[i];
  if (sticky_) {
    text[n++] = '1';
    --exponent;
  }
  std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "e%lld", static_cast<long long>(exponent));

  // The conversions may raise the overflow flag; it is put back as it was, or the run would
  // take it for a fault of its own (the range is judged from the values).
  std::fenv_t env;
  std::feholdexcept(&env);
  const double wide = std::strtod(text, nullptr);
  const float narrow = std::strtof(text, nullptr);
  std::fesetenv(&env);

  if (std::isinf(wide)) return ScanResult::double_overflow;
  if (std::isinf(narrow)) return ScanResult::float_overflow;
  value = narrow;
  if (wide_value != nullptr) *wide_value = wide;
  return ScanResult::ok;
}

}  // namespace velmor::records
