#include "coupler/records/field_render.hpp"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmor::records {
namespace {

// Decimal digits of a finite nonzero value as 0.D x 10^X (D without trailing zeros).
struct DecimalDigits {
  char digits[24] = {};
  int count = 0;
  int exponent = 0;  // X
};

// Adds one unit to the last of `count` digits, carrying. Returns true when every digit was
// a nine, in which case the digits are now 1 followed by zeros.
bool increment_digits(char* digits, int count) {
  for (int i = count - 1; i >= 0; --i) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  digits[0] = '1';
  return true;
}

// First rounding: the first 18 significant digits of the exact value, rounded half up to 17.
DecimalDigits seventeen_digits(double magnitude) {
  // A float has at most about 112 significant decimal digits, so 120 printed digits are its
  // exact expansion; only the first 18 are looked at.
  char exact[160];
  std::fenv_t env;
  std::feholdexcept(&env);
  std::snprintf(exact, sizeof exact, "%.120e", magnitude);
  std::fesetenv(&env);

  char raw[18];
  raw[0] = exact[0];
  for (int i = 1; i < 18; ++i) raw[i] = exact[i + 1];  // skip the point of d.ddd…
  const char* e = std::strchr(exact, 'e');
  DecimalDigits out;
  out.exponent = std::atoi(e + 1) + 1;

  std::memcpy(out.digits, raw, 17);
  if (raw[17] >= '5' && increment_digits(out.digits, 17)) ++out.exponent;
  out.count = 17;
  while (out.count > 1 && out.digits[out.count - 1] == '0') --out.count;
  return out;
}

}  // namespace

std::size_t render_integer(int value, char* text) {
  char reversed[16];
  int n = 0;
  long long v = value;
  const bool negative = v < 0;
  if (negative) v = -v;
  do {
    reversed[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  std::size_t length = 0;
  if (negative) text[length++] = '-';
  while (n > 0) text[length++] = reversed[--n];
  return length;
}

std::size_t render_real(float value, int d, char* text) {
  if (!std::isfinite(value)) return 0;
  if (d < 0 || static_cast<std::size_t>(d) + 8 > FIELD_TEXT_CAPACITY) return 0;

  char kept[8] = {'0', '0', '0', '0', '0', '0', '0', '0'};
  int exponent = 0;
  const bool negative = value < 0.0f;
  if (value != 0.0f) {
    DecimalDigits exact = seventeen_digits(std::fabs(double(value)));
    exponent = exact.exponent;
    // Second rounding: min(d, 7) digits, half up on the first dropped digit only.
    const int keep = d < 7 ? d : 7;
    for (int i = 0; i < keep && i < exact.count; ++i) kept[i] = exact.digits[i];
    const char dropped = keep < exact.count ? exact.digits[keep] : '0';
    if (dropped >= '5') {
      if (keep == 0 || increment_digits(kept, keep)) ++exponent;
    }
  }

  std::size_t n = 0;
  if (negative) text[n++] = '-';
  text[n++] = '.';
  for (int i = 0; i < d; ++i) text[n++] = i < 7 ? kept[i] : '0';
  text[n++] = 'E';
  text[n++] = exponent < 0 ? '-' : '+';
  const int x = exponent < 0 ? -exponent : exponent;
  if (x >= 100) text[n++] = static_cast<char>('0' + x / 100);
  text[n++] = static_cast<char>('0' + (x / 10) % 10);
  text[n++] = static_cast<char>('0' + x % 10);
  return n;
}

}  // namespace velmor::records
