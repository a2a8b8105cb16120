#include "coupler/records/field_render.hpp"

#include <cstdint>
#include <cmath>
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

// Unsigned integer of up to 512 bits, least significant 32-bit limb first: room for the exact
// value of any float scaled to an integer (at most m * 5^149 < 2^371).
struct BigNumber {
  std::uint32_t limb[16] = {};
  int size = 0;

  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (int i = 0; i < size; ++i) {
      const std::uint64_t product = std::uint64_t(limb[i]) * factor + carry;
      limb[i] = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limb[size++] = static_cast<std::uint32_t>(carry);
  }

  // Divides in place and returns the remainder.
  std::uint32_t divide(std::uint32_t divisor) {
    std::uint64_t remainder = 0;
    for (int i = size - 1; i >= 0; --i) {
      const std::uint64_t part = (remainder << 32) | limb[i];
      limb[i] = static_cast<std::uint32_t>(part / divisor);
      remainder = part % divisor;
    }
    while (size > 0 && limb[size - 1] == 0) --size;
    return static_cast<std::uint32_t>(remainder);
  }
};

// Every decimal digit of a finite nonzero float, exactly: the float is m * 2^e with an integer
// m below 2^24, that is m * 2^e for e >= 0 and m * 5^-e / 10^-e below. Returns the number of
// digits; the value is 0.digits x 10^exponent.
int exact_digits(float magnitude, char* digits, int& exponent) {
  int e = 0;
  const double fraction = std::frexp(double(magnitude), &e);  // magnitude = fraction * 2^e
  // A float has 24 significant bits: m = fraction * 2^24 is an integer, with e - 24 below.
  std::uint32_t m = static_cast<std::uint32_t>(std::ldexp(fraction, 24));
  int power_of_two = e - 24;
  while ((m & 1u) == 0) {  // shorter work for values with trailing zero bits
    m >>= 1;
    ++power_of_two;
  }
  BigNumber n;
  n.limb[0] = m;
  n.size = 1;
  int decimal_shift = 0;
  for (int left = power_of_two; left > 0; left -= 31) n.multiply(1u << (left < 31 ? left : 31));
  for (int left = -power_of_two; left > 0; left -= 13) {  // 5^13 is the largest power of 5 in 32 bits
    const int k = left < 13 ? left : 13;
    std::uint32_t five_k = 1;
    for (int i = 0; i < k; ++i) five_k *= 5;
    n.multiply(five_k);
    decimal_shift -= k;
  }

  // Nine digits at a time, least significant group first.
  char reversed[128];
  int count = 0;
  while (n.size > 0) {
    std::uint32_t group = n.divide(1000000000u);
    for (int i = 0; i < 9; ++i) {
      reversed[count++] = static_cast<char>('0' + group % 10);
      group /= 10;
    }
  }
  while (count > 0 && reversed[count - 1] == '0') --count;  // leading zeros of the top group
  for (int i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
  exponent = count + decimal_shift;
  return count;
}

// First rounding: the first 18 significant digits of the exact value, rounded half up to 17.
DecimalDigits seventeen_digits(float magnitude) {
  char exact[128];
  int exponent = 0;
  const int count = exact_digits(magnitude, exact, exponent);
  char raw[18];
  for (int i = 0; i < 18; ++i) raw[i] = i < count ? exact[i] : '0';

  DecimalDigits out;
  out.exponent = exponent;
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
    DecimalDigits exact = seventeen_digits(std::fabs(value));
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
