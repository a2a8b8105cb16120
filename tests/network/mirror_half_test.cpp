/*
 * Checks that mirror_half exchanges the ports of a scattering matrix, s11 with s22 and s12 with
 * s21. Random halves pass through it once, then twice to get the original back, and finally into
 * cascade, where a half joined to its own mirror must look the same from both ends.
 */
#include "coupler/network/mirror_half.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "coupler/network/cascade.hpp"
#include "tests/network/network_test_support.hpp"

namespace velmor {
namespace {

using testing::Random;
using testing::untouched_outside;

ScatteringMatrix random_half(int m1, int n, Random& rng) {
  ScatteringMatrix a = testing::sentinel_scattering();
  testing::fill_random(a.s11, m1, m1, rng, 1.0f);
  testing::fill_random(a.s12, m1, n, rng, 1.0f);
  testing::fill_random(a.s21, n, m1, rng, 1.0f);
  // Part sizes shrink with n, so the moduli in a row of s22 sum to at most 0.5 * sqrt(2), about
  // 0.71, and reflections between two joined halves die out. n must not be zero.
  testing::fill_random(a.s22, n, n, rng, 0.5f / static_cast<float>(n));
  return a;
}

// One outer mode and three at S2: the blocks are exchanged, not transposed.
TEST(MirrorHalf, PortsAreExchangedBlockByBlock) {
  Random rng(3);
  const ScatteringMatrix a = random_half(1, 3, rng);
  ScatteringMatrix r = testing::sentinel_scattering();
  mirror_half(a, r, 1, 3);
  EXPECT_EQ(at(r.s22, 1, 1), at(a.s11, 1, 1));
  for (int c = 1; c <= 3; ++c) {
    EXPECT_EQ(at(r.s21, 1, c), at(a.s12, 1, c));
    EXPECT_EQ(at(r.s12, c, 1), at(a.s21, c, 1));
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(at(r.s11, c, k), at(a.s22, c, k));
  }
  EXPECT_TRUE(untouched_outside(r.s11, 3, 3));
  EXPECT_TRUE(untouched_outside(r.s12, 3, 1));
  EXPECT_TRUE(untouched_outside(r.s21, 1, 3));
  EXPECT_TRUE(untouched_outside(r.s22, 1, 1));
}

TEST(MirrorHalf, MirrorOfTheMirrorIsTheOriginal) {
  Random rng(4);
  const ScatteringMatrix a = random_half(2, 5, rng);
  ScatteringMatrix r = testing::sentinel_scattering();
  ScatteringMatrix back = testing::sentinel_scattering();
  mirror_half(a, r, 2, 5);
  // The mirror has 5 modes at its first port and 2 at its second, so the sizes are exchanged too.
  // The whole-matrix comparisons below include the SENTINEL surround.
  mirror_half(r, back, 5, 2);
  EXPECT_EQ(back.s11, a.s11);
  EXPECT_EQ(back.s12, a.s12);
  EXPECT_EQ(back.s21, a.s21);
  EXPECT_EQ(back.s22, a.s22);
}

// A half joined to its own mirror image through a section is symmetric end to end.
TEST(MirrorHalf, HalfJoinedToItsMirrorIsSymmetric) {
  for (const int m1 : {1, 2}) {
    const int n = 4;
    Random rng(40 + m1);
    SectionModeTable table{};
    for (int r = 1; r <= n; ++r) {
      const double theta = 0.7 * r;
      // Modes 1 and 2 get a pure phase of modulus 1, modes 3 and 4 a real decay of exp(-4.5) =
      // 0.011 and exp(-6) = 0.0025.
      at(table, 2, r) = r <= 2 ? Complex{static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta))}
                               : Complex{static_cast<float>(std::exp(-1.5 * r)), 0.0f};
    }
    ScatteringMatrix half = random_half(m1, n, rng);
    ScatteringMatrix mirror = testing::sentinel_scattering();
    mirror_half(half, mirror, m1, n);
    NetworkWork work;
    // The joined result replaces half, so the mirror has to be taken before this call.
    ASSERT_EQ(cascade(half, mirror, table, m1, n, m1, 2, work), MatrixStatus::ok);
    const testing::ZMatrix s11 = testing::widen(half.s11, m1, m1), s22 = testing::widen(half.s22, m1, m1);
    const testing::ZMatrix s12 = testing::widen(half.s12, m1, m1), s21 = testing::widen(half.s21, m1, m1);
    EXPECT_LT(testing::max_difference(s11, s22), 1e-5) << "m1 = " << m1;
    EXPECT_LT(testing::max_difference(s12, s21), 1e-5) << "m1 = " << m1;
    // A joined matrix of zeros would pass both comparisons above.
    EXPECT_GT(testing::max_modulus(s12), 0.01);
  }
}

}  // namespace
}  // namespace velmor
