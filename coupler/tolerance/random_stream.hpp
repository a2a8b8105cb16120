#pragma once
// Random numbers for a Monte Carlo over machined parts, drawn so that a sample is the same
// wherever and whenever it is drawn: the value of draw d of sample s under seed k is a pure
// function of (k, s, d). A thread, a process of a cluster or a Python session that evaluates
// sample s therefore sees the dimensions every other one would, in any order and any chunking.
//
// The generator is Philox-4x32-10 (Salmon, Moraes, Dror, Shaw: "Parallel random numbers: as easy
// as 1, 2, 3", SC 2011): ten rounds of a keyed bijection of a 128-bit counter. The counter holds
// (draw, 0, sample low word, sample high word) and the key the seed's two words. The normal
// transform is our own (Box-Muller) because std::normal_distribution differs between standard
// libraries.

#include <array>
#include <cstdint>

namespace velmor::tolerance {

using PhiloxBlock = std::array<std::uint32_t, 4>;
using PhiloxKey = std::array<std::uint32_t, 2>;

// Philox-4x32 with ten rounds: the four output words for one counter and key.
PhiloxBlock philox4x32_10(PhiloxBlock counter, PhiloxKey key);

// The stream of one sample: every draw is an independent block of the generator.
class SampleStream {
 public:
  SampleStream(std::uint64_t seed, std::uint64_t sample) : seed_(seed), sample_(sample) {}

  // Uniform on [0, 1) with 53 random bits, from the first two words of draw `draw`.
  double uniform(std::uint32_t draw) const;
  // Standard normal (mean 0, variance 1), Box-Muller from the two 53-bit halves of draw
  // `draw`: sqrt(-2 ln u1) cos(2 pi u2), u1 in (0, 1], u2 in [0, 1). Finite for every draw
  // (|z| < 8.6).
  double normal(std::uint32_t draw) const;
  // Uniform on [-1, 1): 2 u - 1 with u = uniform(draw).
  double symmetric_uniform(std::uint32_t draw) const;

 private:
  PhiloxBlock block(std::uint32_t draw) const;

  std::uint64_t seed_;
  std::uint64_t sample_;
};

}  // namespace velmor::tolerance
