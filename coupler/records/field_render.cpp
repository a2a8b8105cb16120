#include "coupler/records/field_render.hpp"

#include <cstdint>
#include <cmath>

namespace velmor::records {
namespace {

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

__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t power_of_ten(int k) {
  std::uint64_t p = 1;
  for (int i = 0; i < k; ++i) p *= 10;
  return p;
}

// 10^k for k = 0 ... 38 (10^38 < 2^127) and 5^k for k = 0 ... 44 (m 5^44 < 2^128 for any m below
// 2^24): the exact value of most floats is then an integer of 128 bits, m 2^e or m 5^-e / 10^-e.
struct WideTables {
  Wide ten[39];
  Wide five[45];
  constexpr WideTables() : ten(), five() {
    ten[0] = 1;
    for (int k = 1; k < 39; ++k) ten[k] = ten[k - 1] * 10;
    five[0] = 1;
    for (int k = 1; k < 45; ++k) five[k] = five[k - 1] * 5;
  }
};
constexpr WideTables WIDE;
constexpr int LARGEST_WIDE_FIVE = 44;

constexpr std::uint64_t TEN_16 = power_of_ten(16);
constexpr std::uint64_t TEN_17 = power_of_ten(17);

// The first 18 significant digits of the exact value n (nonzero) as an integer below 10^18;
// digits receives the number of digits of n.
std::uint64_t first_eighteen(Wide n, int& digits) {
  const int bits = n >> 64 != 0 ? 128 - __builtin_clzll(static_cast<std::uint64_t>(n >> 64))
                                : 64 - __builtin_clzll(static_cast<std::uint64_t>(n));
  // A lower bound of the digit count (1233 / 4096 is just below log10 2), raised to the count.
  int d = (((bits - 1) * 1233) >> 12) + 1;
  while (d < 39 && n >= WIDE.ten[d]) ++d;
  digits = d;
  if (d > 18) return static_cast<std::uint64_t>(n / WIDE.ten[d - 18]);
  return static_cast<std::uint64_t>(n) * power_of_ten(18 - d);
}

// The first 18 significant digits of the exact value of a finite positive float, as an integer
// below 10^18, with X such that the value is 0.DDD... x 10^X.
std::uint64_t eighteen_digits(float magnitude, int& exponent) {
  int e = 0;
  const double fraction = std::frexp(double(magnitude), &e);  // magnitude = fraction * 2^e
  // A float has 24 significant bits: m = fraction * 2^24 is an integer, with e - 24 below.
  std::uint32_t m = static_cast<std::uint32_t>(std::ldexp(fraction, 24));
  int power_of_two = e - 24;
  while ((m & 1u) == 0) {  // fewer digits for values with trailing zero bits
    m >>= 1;
    ++power_of_two;
  }
  if (power_of_two >= -LARGEST_WIDE_FIVE) {
    // m 2^e below 2^128 for every float with e >= 0; m 5^-e otherwise, a decimal shift of e.
    const Wide n = power_of_two >= 0 ? Wide(m) << power_of_two : Wide(m) * WIDE.five[-power_of_two];
    int digits = 0;
    const std::uint64_t first = first_eighteen(n, digits);
    exponent = digits + (power_of_two < 0 ? power_of_two : 0);
    return first;
  }
  // The smallest values (below about 5e-7) from their full expansion.
  char exact[128];
  const int count = exact_digits(magnitude, exact, exponent);
  std::uint64_t first = 0;
  for (int i = 0; i < 18; ++i) first = first * 10 + static_cast<std::uint64_t>(i < count ? exact[i] - '0' : 0);
  return first;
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
    // First rounding: 17 digits, half up on the eighteenth.
    const std::uint64_t eighteen = eighteen_digits(std::fabs(value), exponent);
    std::uint64_t seventeen = eighteen / 10 + (eighteen % 10 >= 5 ? 1 : 0);
    if (seventeen == TEN_17) {
      seventeen = TEN_16;
      ++exponent;
    }
    // Second rounding: min(d, 7) digits, half up on the first dropped digit only.
    const int keep = d < 7 ? d : 7;
    std::uint64_t digits = seventeen / power_of_ten(17 - keep);
    const std::uint64_t dropped = seventeen / power_of_ten(16 - keep) % 10;
    if (dropped >= 5) {
      ++digits;
      if (digits == power_of_ten(keep)) {  // every kept digit a nine, or none kept
        digits /= 10;
        ++exponent;
      }
    }
    for (int i = keep - 1; i >= 0; --i) {
      kept[i] = static_cast<char>('0' + digits % 10);
      digits /= 10;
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
