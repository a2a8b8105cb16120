/*
 * Produces random numbers that are a pure function of seed, sample and draw index, using the
 * ten-round Philox 4x32 generator. The three are packed into a counter and a key, scrambled into
 * four words, and the words are turned into a uniform or normal value. No state moves on between
 * draws, so the order of calls does not affect the results.
 */
#include "coupler/tolerance/random_stream.hpp"

#include <cmath>
#include <numbers>

namespace velmor::tolerance {
namespace {

constexpr std::uint32_t philox_m0 = 0xD2511F53u;  // round multipliers
constexpr std::uint32_t philox_m1 = 0xCD9E8D57u;
constexpr std::uint32_t philox_w0 = 0x9E3779B9u;  // key increments (golden ratio, sqrt(3) - 1)
constexpr std::uint32_t philox_w1 = 0xBB67AE85u;
constexpr double two_to_minus_53 = 1.0 / 9007199254740992.0;

// 53 random bits of two words as an integer 0 ... 2^53 - 1.
std::uint64_t top_53_bits(std::uint32_t low, std::uint32_t high) {
  // Of the 64 joined bits the lowest 11 are dropped, leaving as many as a double holds exactly.
  return ((static_cast<std::uint64_t>(high) << 32) | low) >> 11;
}

}  // namespace

PhiloxBlock philox4x32_10(PhiloxBlock c, PhiloxKey k) {
  for (int round = 0; round < 10; ++round) {
    // The first round uses the key as given, so ten rounds make nine increments, which wrap modulo
    // 2^32.
    if (round > 0) {
      k[0] += philox_w0;
      k[1] += philox_w1;
    }
    // Widened before multiplying, since a 32-bit product would lose the high half that the mixing
    // needs.
    const std::uint64_t p0 = static_cast<std::uint64_t>(philox_m0) * c[0];
    const std::uint64_t p1 = static_cast<std::uint64_t>(philox_m1) * c[2];
    const auto hi0 = static_cast<std::uint32_t>(p0 >> 32), lo0 = static_cast<std::uint32_t>(p0);
    const auto hi1 = static_cast<std::uint32_t>(p1 >> 32), lo1 = static_cast<std::uint32_t>(p1);
    c = {hi1 ^ c[1] ^ k[0], lo1, hi0 ^ c[3] ^ k[1], lo0};
  }
  return c;
}

PhiloxBlock SampleStream::block(std::uint32_t draw) const {
  // Draw and sample fill separate words, so no two pairs of them share a counter.
  const PhiloxBlock counter{draw, 0u, static_cast<std::uint32_t>(sample_), static_cast<std::uint32_t>(sample_ >> 32)};
  const PhiloxKey key{static_cast<std::uint32_t>(seed_), static_cast<std::uint32_t>(seed_ >> 32)};
  return philox4x32_10(counter, key);
}

double SampleStream::uniform(std::uint32_t draw) const {
  const PhiloxBlock w = block(draw);
  // The largest result is 1 - 2^-53, so 1 itself is never returned.
  return static_cast<double>(top_53_bits(w[0], w[1])) * two_to_minus_53;
}

double SampleStream::symmetric_uniform(std::uint32_t draw) const { return 2.0 * uniform(draw) - 1.0; }

double SampleStream::normal(std::uint32_t draw) const {
  const PhiloxBlock w = block(draw);
  // u1 is kept away from 0 so that the logarithm is finite: the largest |z| is sqrt(106 ln 2).
  const double u1 = static_cast<double>(top_53_bits(w[0], w[1]) + 1) * two_to_minus_53;
  const double u2 = static_cast<double>(top_53_bits(w[2], w[3])) * two_to_minus_53;
  // Box-Muller transform, cosine half only: u1 = exp(-2) and u2 = 0 give 2. It shares its block
  // with uniform at the same draw index, so the two are not independent there.
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

}  // namespace velmor::tolerance
