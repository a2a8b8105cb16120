#pragma once
// Reading numbers from the characters of an input field.
//
// The scanners are fed one character at a time (blanks and tabs are the caller's business),
// so a value of any length can be read without storing it whole.

#include <cstdint>

namespace velmor::records {

enum class ScanResult {
  ok,
  invalid,          // the characters do not form a number of the kind asked for
  integer_overflow, // an integer beyond the 32-bit range
  double_overflow,  // a real whose magnitude exceeds the range of a double
  float_overflow,   // a real whose magnitude exceeds the range of a 32-bit float
};

// An optional sign followed by decimal digits. No digits at all reads as 0.
class IntegerScanner {
 public:
  void feed(char c);
  ScanResult finish(int& value) const;

 private:
  bool negative_ = false;
  bool any_char_ = false;
  bool invalid_ = false;
  bool overflow_ = false;
  std::int64_t magnitude_ = 0;
};

// An optional sign, digits with at most one decimal point, and an optional exponent (a letter
// E, e, D or d followed by an optional sign and digits, or a sign followed by digits). Without
// a decimal point the digits are scaled by 10^-implied_decimals. The value is converted
// straight to the nearest 32-bit float. No characters at all (or a sign alone) read as 0.
class RealScanner {
 public:
  void feed(char c);
  // wide, if set, receives the same text converted to the nearest double (for callers that
  // keep the value as written as well as its 32-bit form).
  ScanResult finish(int implied_decimals, float& value, double* wide = nullptr) const;
  bool empty() const { return !any_char_; }

 private:
  enum class Stage : unsigned char { mantissa, exponent_letter, exponent_sign, exponent_digits };
  static constexpr int MAX_DIGITS = 800;  // beyond these only a sticky nonzero digit matters

  void add_mantissa_digit(char c);

  Stage stage_ = Stage::mantissa;
  bool any_char_ = false;
  bool invalid_ = false;
  bool negative_ = false;
  bool sign_seen_ = false;
  bool point_seen_ = false;
  bool mantissa_digit_seen_ = false;
  bool sticky_ = false;          // a nonzero digit beyond MAX_DIGITS was dropped
  bool exponent_negative_ = false;
  int digit_count_ = 0;          // significant digits kept in digits_
  std::int64_t scale_ = 0;       // value = digits_ * 10^scale_ * 10^exponent_
  std::int64_t exponent_ = 0;    // saturated
  char digits_[MAX_DIGITS] = {};
};

}  // namespace velmor::records
