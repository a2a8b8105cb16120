#include "coupler/network/invert_complex.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/network/network_test_support.hpp"
#include "tests/support/captured_run.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor {
namespace {

using testing::Random;
using testing::sentinel_matrix;
using testing::untouched_outside;
using testing::ZMatrix;

// The exact reciprocal rounded once to 32-bit parts.
Complex reciprocal(const Complex& d) {
  const long double re = d.re, im = d.im;
  const long double den = re * re + im * im;
  return {static_cast<float>(re / den), static_cast<float>(-im / den)};
}

TEST(InvertComplex, EmptySizeLeavesTheMatrixAlone) {
  for (const int n : {0, -2}) {
    ComplexMatrix a = sentinel_matrix();
    ASSERT_EQ(invert_complex(a, n), MatrixStatus::ok);
    EXPECT_EQ(a, sentinel_matrix());
  }
}

TEST(InvertComplex, IdentityIsReturnedUnchanged) {
  ComplexMatrix a = sentinel_matrix();
  for (int i = 1; i <= 5; ++i) {
    for (int j = 1; j <= 5; ++j) at(a, i, j) = Complex{i == j ? 1.0f : 0.0f, 0.0f};
  }
  const ComplexMatrix before = a;
  ASSERT_EQ(invert_complex(a, 5), MatrixStatus::ok);
  EXPECT_EQ(a, before);
}

TEST(InvertComplex, DiagonalGivesTheReciprocalsOfItsDiagonal) {
  const Complex d[] = {{4.0f, 0.0f}, {0.0f, 2.0f}, {3.0f, 4.0f}, {-0.1f, 0.0f}, {1.0f, 1.0f}, {-7.0f, 0.3f}};
  const int n = 6;
  ComplexMatrix a = sentinel_matrix();
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) at(a, i, j) = i == j ? d[i - 1] : Complex{0.0f, 0.0f};
  }
  ASSERT_EQ(invert_complex(a, n), MatrixStatus::ok);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      const Complex expected = i == j ? reciprocal(d[i - 1]) : Complex{0.0f, 0.0f};
      EXPECT_EQ(at(a, i, j), expected) << i << "," << j;
    }
  }
  EXPECT_EQ(at(a, 1, 1), (Complex{0.25f, 0.0f}));
  EXPECT_EQ(at(a, 2, 2), (Complex{0.0f, -0.5f}));
  EXPECT_TRUE(untouched_outside(a, n, n));
}

TEST(InvertComplex, ZeroLeadingElementIsPivotedAround) {
  // [[0, 2], [4, 0]]^-1 = [[0, 1/4], [1/2, 0]], exact.
  ComplexMatrix a = sentinel_matrix();
  at(a, 1, 1) = {0.0f, 0.0f};
  at(a, 1, 2) = {2.0f, 0.0f};
  at(a, 2, 1) = {4.0f, 0.0f};
  at(a, 2, 2) = {0.0f, 0.0f};
  ASSERT_EQ(invert_complex(a, 2), MatrixStatus::ok);
  EXPECT_EQ(at(a, 1, 1), (Complex{0.0f, 0.0f}));
  EXPECT_EQ(at(a, 1, 2), (Complex{0.25f, 0.0f}));
  EXPECT_EQ(at(a, 2, 1), (Complex{0.5f, 0.0f}));
  EXPECT_EQ(at(a, 2, 2), (Complex{0.0f, 0.0f}));
  EXPECT_TRUE(untouched_outside(a, 2, 2));
}

// A cyclic permutation scaled by powers of two: every pivot lies off the diagonal and the
// result needs row and column exchanges along a 4-cycle to come out in order, exactly.
TEST(InvertComplex, ScaledPermutationComesBackInOrder) {
  const int n = 4;
  const int target_col[] = {3, 1, 4, 2};  // row i has its only nonzero in column target_col[i - 1]
  const Complex value[] = {{0.0f, 2.0f}, {-8.0f, 0.0f}, {0.5f, 0.0f}, {0.0f, -4.0f}};
  ComplexMatrix a{};
  for (int i = 1; i <= n; ++i) at(a, i, target_col[i - 1]) = value[i - 1];
  ASSERT_EQ(invert_complex(a, n), MatrixStatus::ok);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      // (P D)^-1 has 1/value at the transposed position.
      const bool nonzero = target_col[j - 1] == i;
      const Complex expected = nonzero ? reciprocal(value[j - 1]) : Complex{0.0f, 0.0f};
      EXPECT_EQ(at(a, i, j), expected) << i << "," << j;
    }
  }
}

// A strongly diagonally dominant matrix with its rows and columns shuffled: well conditioned
// (condition number below about 3), with the large elements scattered so that the pivots
// wander over the whole matrix.
ComplexMatrix shuffled_dominant_matrix(int n, Random& rng) {
  ComplexMatrix base{};
  testing::fill_random(base, n, n, rng, 1.0f);
  for (int i = 1; i <= n; ++i) {
    const Complex& d = at(base, i, i);
    at(base, i, i) = {d.re + (d.re >= 0 ? 3.0f : -3.0f) * n, d.im};
  }
  int row_of[MAX_MODES];
  int col_of[MAX_MODES];
  for (int i = 0; i < n; ++i) row_of[i] = col_of[i] = i + 1;
  for (int i = n - 1; i > 0; --i) {
    std::swap(row_of[i], row_of[rng.integer(0, i)]);
    std::swap(col_of[i], col_of[rng.integer(0, i)]);
  }
  ComplexMatrix a = sentinel_matrix();
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) at(a, row_of[i - 1], col_of[j - 1]) = at(base, i, j);
  }
  return a;
}

// A A^-1 = A^-1 A = I to single-precision accuracy for every size the network uses, with
// no floating-point fault raised on the way (a run would end on an invalid operation or overflow).
TEST(InvertComplex, RandomWellConditionedMatricesTimesTheirInverseGiveTheIdentity) {
  testing::ScratchDir scratch;
  const testing::CapturedRun run = testing::capture_run([](records::RecordEngine& engine) {
    Random rng(151);
    for (int n = 1; n <= MAX_MODES; ++n) {
      for (int trial = 0; trial < 4; ++trial) {
        const ComplexMatrix a = trial % 2 == 0 ? shuffled_dominant_matrix(n, rng) : [&] {
          ComplexMatrix m = sentinel_matrix();
          testing::fill_random(m, n, n, rng, 1.0f);
          for (int i = 1; i <= n; ++i) at(m, i, i) = cadd(at(m, i, i), Complex{2.0f * n, 0.0f});
          return m;
        }();
        ComplexMatrix x = a;
        ASSERT_EQ(invert_complex(x, n), MatrixStatus::ok);
        EXPECT_TRUE(untouched_outside(x, n, n));
        const ZMatrix za = testing::widen(a, n, n);
        const ZMatrix zx = testing::widen(x, n, n);
        // Elements of A are O(n) and of its inverse O(1/n): rounding leaves ~n * 2^-24.
        EXPECT_LT(testing::max_difference(za * zx, testing::identity(n)), 4e-6) << "n = " << n;
        EXPECT_LT(testing::max_difference(zx * za, testing::identity(n)), 4e-6) << "n = " << n;
      }
    }
    engine.check_floating_point();
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, "");
  EXPECT_EQ(run.errors, "");
}

TEST(InvertComplex, NearlySingularMatrixIsInvertedWithoutComment) {
  testing::ScratchDir scratch;
  ComplexMatrix a{};
  const testing::CapturedRun run = testing::capture_run([&](records::RecordEngine& engine) {
    at(a, 1, 1) = {1.0f, 0.0f};
    at(a, 1, 2) = {1.0f, 0.0f};
    at(a, 2, 1) = {1.0f, 0.0f};
    at(a, 2, 2) = {1.0f + 0x1.0p-20f, 0.0f};
    ASSERT_EQ(invert_complex(a, 2), MatrixStatus::ok);
    engine.check_floating_point();
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, "");
  // [[1, 1], [1, 1 + e]]^-1 = [[1 + 1/e, -1/e], [-1/e, 1/e]], e = 2^-20.
  EXPECT_NEAR(at(a, 2, 2).re, 0x1.0p20, 1.0);
  EXPECT_NEAR(at(a, 1, 2).re, -0x1.0p20, 1.0);
}

// Two off-diagonal elements of equal largest modulus: rows are scanned in the outer loop, so
// (1, 2) is met before (2, 1) and is the first pivot. The expected result is the elimination
// on that pivot order worked out step by step; the other order rounds differently.
struct TwoByTwo {
  Complex a11, a12, a21, a22;
};

// Inverse of [[x, a], [b, y]] eliminating first on a at (1, 2), then on the (2, 1) element.
TwoByTwo eliminated_on_12_then_21(const Complex& x, const Complex& a, const Complex& b, const Complex& y) {
  const Complex zero{0.0f, 0.0f};
  Complex r11 = cdiv(x, a), r12 = cdiv({1.0f, 0.0f}, a);
  Complex r21 = csub(b, cmul(y, r11)), r22 = csub(zero, cmul(y, r12));
  const Complex p2 = r21;
  r21 = cdiv({1.0f, 0.0f}, p2);
  r22 = cdiv(r22, p2);
  const Complex t = r11;
  r11 = csub(zero, cmul(t, r21));
  r12 = csub(r12, cmul(t, r22));
  // Row 1 holds the pivot of column 2 and row 2 that of column 1: exchange rows, then columns.
  return {r22, r21, r12, r11};
}

// The same inverse eliminating first on b at (2, 1), then on the (1, 2) element.
TwoByTwo eliminated_on_21_then_12(const Complex& x, const Complex& a, const Complex& b, const Complex& y) {
  const Complex zero{0.0f, 0.0f};
  Complex r21 = cdiv({1.0f, 0.0f}, b), r22 = cdiv(y, b);
  Complex r11 = csub(zero, cmul(x, r21)), r12 = csub(a, cmul(x, r22));
  const Complex p2 = r12;
  r12 = cdiv({1.0f, 0.0f}, p2);
  r11 = cdiv(r11, p2);
  const Complex t = r22;
  r22 = csub(zero, cmul(t, r12));
  r21 = csub(r21, cmul(t, r11));
  return {r22, r21, r12, r11};
}

TEST(InvertComplex, EqualModuliAreScannedRowByRow) {
  const Complex x{0.3f, 0.1f}, a{3.0f, 4.0f}, b{4.0f, 3.0f}, y{-0.2f, 0.7f};
  const TwoByTwo expected = eliminated_on_12_then_21(x, a, b, y);
  const TwoByTwo other = eliminated_on_21_then_12(x, a, b, y);
  ASSERT_FALSE(expected.a11 == other.a11 && expected.a12 == other.a12 && expected.a21 == other.a21 &&
               expected.a22 == other.a22);
  ComplexMatrix m{};
  at(m, 1, 1) = x;
  at(m, 1, 2) = a;
  at(m, 2, 1) = b;
  at(m, 2, 2) = y;
  ASSERT_EQ(invert_complex(m, 2), MatrixStatus::ok);
  EXPECT_EQ(at(m, 1, 1), expected.a11);
  EXPECT_EQ(at(m, 1, 2), expected.a12);
  EXPECT_EQ(at(m, 2, 1), expected.a21);
  EXPECT_EQ(at(m, 2, 2), expected.a22);
}

// ---- singular blocks: the inversion says so and stops at the step that found no pivot ---

MatrixStatus invert_in_run(ComplexMatrix& a, int n) { return invert_complex(a, n); }

void expect_singular_stop(MatrixStatus status) { EXPECT_EQ(status, MatrixStatus::singular); }

TEST(InvertComplexSingular, ZeroScalarIsSingular) {
  testing::ScratchDir scratch;
  ComplexMatrix a = sentinel_matrix();
  at(a, 1, 1) = {0.0f, 0.0f};
  expect_singular_stop(invert_in_run(a, 1));
  EXPECT_EQ(at(a, 1, 1), (Complex{0.0f, 0.0f}));
  EXPECT_TRUE(untouched_outside(a, 1, 1));
}

TEST(InvertComplexSingular, ScalarIsReplacedByItsReciprocal) {
  ComplexMatrix a = sentinel_matrix();
  at(a, 1, 1) = {3.0f, 4.0f};
  ASSERT_EQ(invert_complex(a, 1), MatrixStatus::ok);
  EXPECT_EQ(at(a, 1, 1), reciprocal({3.0f, 4.0f}));
  EXPECT_TRUE(untouched_outside(a, 1, 1));
}

// Rank 2 of 3: the first two steps run, the third finds only zeros. The second step scans
// the active lists as retirement left them (row 3 and column 3 moved into position 1), so
// of the four candidates of modulus 5 the one at (3, 3) is met first and becomes the pivot.
TEST(InvertComplexSingular, SingularOnlyAtTheLastStepAfterScanningTheRetiredLists) {
  testing::ScratchDir scratch;
  ComplexMatrix a{};
  at(a, 1, 1) = {10.0f, 0.0f};
  at(a, 2, 2) = {3.0f, 4.0f};
  at(a, 2, 3) = {3.0f, 4.0f};
  at(a, 3, 2) = {4.0f, 3.0f};
  at(a, 3, 3) = {4.0f, 3.0f};
  expect_singular_stop(invert_in_run(a, 3));
  EXPECT_EQ(at(a, 1, 1), reciprocal({10.0f, 0.0f}));  // step 1 normalised row 1
  EXPECT_EQ(at(a, 3, 3), reciprocal({4.0f, 3.0f}));   // step 2 pivot at (3, 3)
  EXPECT_EQ(at(a, 3, 2), (Complex{1.0f, 0.0f}));      // (4, 3) / (4, 3)
  EXPECT_EQ(at(a, 2, 2), (Complex{0.0f, 0.0f}));      // eliminated, left for step 3
}

// det [[4, 2(1 + 2^-12)], [2(1 + 2^-12), 1 + 2^-11]] = -2^-22, but the elimination of row 2
// subtracts the product (1 + 2^-12)^2 rounded to 32 bits, 1 + 2^-11, leaving an exact zero:
// in the network's arithmetic the block is singular and the run stops at the second step.
TEST(InvertComplexSingular, EliminationSubtractsTheRoundedProduct) {
  testing::ScratchDir scratch;
  const float g = 2.0f * (1.0f + 0x1.0p-12f);
  ComplexMatrix a{};
  at(a, 1, 1) = {4.0f, 0.0f};
  at(a, 1, 2) = {g, 0.0f};
  at(a, 2, 1) = {g, 0.0f};
  at(a, 2, 2) = {1.0f + 0x1.0p-11f, 0.0f};
  expect_singular_stop(invert_in_run(a, 2));
  EXPECT_EQ(at(a, 2, 2), (Complex{0.0f, 0.0f}));
}

// Rank 1 with two first-row candidates of equal modulus: which one became the pivot shows in
// the normalised row, which holds 1/pivot at the pivot and x/pivot at the other element.
struct TieCase {
  const char* name;
  Complex first;   // at (1, 1), met first
  Complex second;  // at (1, 2)
  bool second_wins;
};

class InvertComplexTie : public ::testing::TestWithParam<TieCase> {};

TEST_P(InvertComplexTie, PivotOfEqualModuliFollowsTheRoundedComparison) {
  const TieCase& tc = GetParam();
  testing::ScratchDir scratch;
  ComplexMatrix a{};
  at(a, 1, 1) = tc.first;
  at(a, 1, 2) = tc.second;
  expect_singular_stop(invert_in_run(a, 2));
  const Complex& pivot = tc.second_wins ? tc.second : tc.first;
  const int pivot_col = tc.second_wins ? 2 : 1;
  EXPECT_EQ(at(a, 1, pivot_col), reciprocal(pivot));
  EXPECT_EQ(at(a, 1, 3 - pivot_col), cdiv(tc.second_wins ? tc.first : tc.second, pivot));
}

INSTANTIATE_TEST_SUITE_P(
    Ties, InvertComplexTie,
    ::testing::Values(
        // |(3, 4)| = |(4, 3)| = 5 exactly: the first one met stays.
        TieCase{"exact_modulus_first_stays", {3.0f, 4.0f}, {4.0f, 3.0f}, false},
        // sqrt(17) rounds down to 32 bits: the later one does not exceed the first.
        TieCase{"rounded_down_first_stays", {1.0f, 4.0f}, {4.0f, 1.0f}, false},
        // sqrt(5) rounds up to 32 bits, above the unrounded modulus of the first: the later
        // one replaces it.
        TieCase{"rounded_up_later_replaces", {1.0f, 2.0f}, {2.0f, 1.0f}, true}),
    [](const ::testing::TestParamInfo<TieCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velmor
