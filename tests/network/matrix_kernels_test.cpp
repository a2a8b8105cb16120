/*
 * Runs the element-wise complex kernels and the matrix product on known operands and asks for
 * exact equality, not a tolerance. The element-wise kernels share one parameterised test: a case
 * supplies one function that runs the kernel and one that gives the expected element, while the
 * test body owns the operands and the size checks. The product is tested by itself, against a
 * plain triple loop, on empty sizes, and on operands picked so that the order and place of
 * rounding show in the result. Random operands come from fixed seeds, so a failure repeats.
 */
#include "coupler/network/matrix_kernels.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/network/network_test_support.hpp"

namespace velmor {
namespace {

using testing::Random;
using testing::SENTINEL;
using testing::sentinel_matrix;
using testing::untouched_outside;

// Small integer parts: every sum and product below is exact in 32 bits, so the expected
// values are plain arithmetic.
Complex small_integer(Random& rng) {
  // Both ends of the range can be drawn. Braces evaluate left to right, so the real part takes the
  // first number and the sequence is fixed for a seed.
  return {static_cast<float>(rng.integer(-8, 8)), static_cast<float>(rng.integer(-8, 8))};
}

// Elements outside the block stay SENTINEL, whose parts are not integers, so a drawn value cannot
// be mistaken for it.
ComplexMatrix integer_block(Random& rng, int rows, int cols) {
  ComplexMatrix m = sentinel_matrix();
  for (int i = 1; i <= rows; ++i) {
    for (int j = 1; j <= cols; ++j) at(m, i, j) = small_integer(rng);
  }
  return m;
}

// With parts up to 8 in size a part of the result is at most 128, far below 2^24, so nothing
// rounds: (2, 3)(4, -1) gives (8 + 3, -2 + 12) = (11, 10).
Complex exact_product(const Complex& x, const Complex& y) {
  return {x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re};
}

// The name becomes the suffix of the test's name, so it must be unique and made of letters, digits
// and underscores.
struct ElementwiseCase {
  std::string name;
  // Runs the kernel on (a, b, v) with an output that starts as a copy of b, and returns it.
  std::function<ComplexMatrix(const ComplexMatrix&, ComplexMatrix, const ComplexVector&, int, int)> run;
  // Gets both v(i) and v(j), so that one signature serves row scaling, which uses vi, and column
  // scaling, which uses vj.
  std::function<Complex(const Complex& a, const Complex& b, const Complex& vi, const Complex& vj)> expected;
};

class ElementwiseKernel : public ::testing::TestWithParam<ElementwiseCase> {};

TEST_P(ElementwiseKernel, UsedBlockOnlyAndInPlaceAllowed) {
  const ElementwiseCase& kc = GetParam();
  Random rng(7);
  // Unequal sizes expose swapped limits: such a kernel would skip row 4 and write into column 4.
  const int m = 4, n = 3;
  const ComplexMatrix a = integer_block(rng, m, n);
  const ComplexMatrix b = integer_block(rng, m, n);
  ComplexVector v;
  v.fill(SENTINEL);
  for (int i = 1; i <= MAX_MODES; ++i) at(v, i) = small_integer(rng);
  // The second operand is passed by value, so a kernel that works in place changes a copy and b
  // still holds the inputs needed for the expected values.
  const ComplexMatrix c = kc.run(a, b, v, m, n);
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= n; ++j) {
      EXPECT_EQ(at(c, i, j), kc.expected(at(a, i, j), at(b, i, j), at(v, i), at(v, j))) << i << "," << j;
    }
  }
  EXPECT_TRUE(untouched_outside(c, m, n));
  // A size of zero or less leaves the output alone.
  for (const auto& [rows, cols] : {std::pair{0, 3}, std::pair{4, 0}, std::pair{-1, -1}}) {
    EXPECT_EQ(kc.run(a, b, v, rows, cols), b) << rows << " x " << cols;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, ElementwiseKernel,
    ::testing::Values(
        ElementwiseCase{"scale_rows_in_place",
                        [](const ComplexMatrix&, ComplexMatrix b, const ComplexVector& v, int m, int n) {
                          cmat_scale_rows(v, b, m, n);
                          return b;
                        },
                        [](const Complex&, const Complex& b, const Complex& vi, const Complex&) {
                          return exact_product(vi, b);
                        }},
        ElementwiseCase{"scale_cols_in_place",
                        [](const ComplexMatrix&, ComplexMatrix b, const ComplexVector& v, int m, int n) {
                          // b is input and output at once, which is correct as long as each
                          // element is read before it is overwritten.
                          cmat_scale_cols(b, v, b, m, n);
                          return b;
                        },
                        [](const Complex&, const Complex& b, const Complex&, const Complex& vj) {
                          return exact_product(b, vj);
                        }},
        ElementwiseCase{"add_accumulating_into_second_input",
                        [](const ComplexMatrix& a, ComplexMatrix b, const ComplexVector&, int m, int n) {
                          cmat_add(a, b, b, m, n);
                          return b;
                        },
                        [](const Complex& a, const Complex& b, const Complex&, const Complex&) {
                          return Complex{a.re + b.re, a.im + b.im};
                        }},
        ElementwiseCase{"sub_into_first_input",
                        [](const ComplexMatrix& a, ComplexMatrix b, const ComplexVector&, int m, int n) {
                          ComplexMatrix c = b;
                          // c starts as b and is both minuend and output, so the result is b - a,
                          // the reverse of the separate-output case below.
                          cmat_sub(c, a, c, m, n);
                          return c;
                        },
                        [](const Complex& a, const Complex& b, const Complex&, const Complex&) {
                          return Complex{b.re - a.re, b.im - a.im};
                        }},
        ElementwiseCase{"sub_into_separate_output",
                        [](const ComplexMatrix& a, ComplexMatrix b, const ComplexVector&, int m, int n) {
                          ComplexMatrix c = b;
                          cmat_sub(a, b, c, m, n);
                          return c;
                        },
                        [](const Complex& a, const Complex& b, const Complex&, const Complex&) {
                          return Complex{a.re - b.re, a.im - b.im};
                        }}),
    [](const ::testing::TestParamInfo<ElementwiseCase>& info) { return info.param.name; });

TEST(MatrixProduct, RectangularIntegerProductAndUntouchedRest) {
  Random rng(11);
  // Three different sizes, so that exchanging two of them gives a wrong block or a wrong sum. Five
  // products of at most 128 add up to at most 640, still exact.
  const int m = 3, k = 5, n = 2;
  const ComplexMatrix a = integer_block(rng, m, k);
  const ComplexMatrix b = integer_block(rng, k, n);
  ComplexMatrix c = sentinel_matrix();
  cmat_mul(a, b, c, m, k, n);
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= n; ++j) {
      Complex s{0.0f, 0.0f};
      for (int l = 1; l <= k; ++l) {
        const Complex p = exact_product(at(a, i, l), at(b, l, j));
        s = {s.re + p.re, s.im + p.im};
      }
      EXPECT_EQ(at(c, i, j), s) << i << "," << j;
    }
  }
  EXPECT_TRUE(untouched_outside(c, m, n));
}

TEST(MatrixProduct, EmptyInnerSizeGivesZerosAndEmptyOuterSizeWritesNothing) {
  // Operands full of SENTINEL make a stray term visible: it would add (40.3125, -50.75) to an
  // element that must be zero.
  const ComplexMatrix a = sentinel_matrix();
  const ComplexMatrix b = sentinel_matrix();
  for (const int k : {0, -3}) {
    ComplexMatrix c = sentinel_matrix();
    cmat_mul(a, b, c, 2, k, 3);
    for (int i = 1; i <= 2; ++i) {
      for (int j = 1; j <= 3; ++j) EXPECT_EQ(at(c, i, j), (Complex{0.0f, 0.0f}));
    }
    EXPECT_TRUE(untouched_outside(c, 2, 3));
  }
  ComplexMatrix c = sentinel_matrix();
  cmat_mul(a, b, c, 0, 4, 3);
  cmat_mul(a, b, c, 2, 4, -1);
  EXPECT_EQ(c, sentinel_matrix());
}

// The running sum is rounded to 32-bit parts after every addition, in increasing order of l.
TEST(MatrixProduct, RunningSumIsRoundedAfterEveryAddition) {
  ComplexMatrix a{};
  ComplexMatrix b{};
  ComplexMatrix c{};
  // A column of ones makes each product the element of a itself, so that rounding can come from
  // the additions alone.
  for (int l = 1; l <= 3; ++l) at(b, l, 1) = {1.0f, 0.0f};
  // 2^24 + 1 rounds to 2^24, so 2^24 + 1 - 2^24 is 0; in the other order the sum is exact.
  at(a, 1, 1) = {0x1.0p24f, 0.0f};
  at(a, 1, 2) = {1.0f, 0.0f};
  at(a, 1, 3) = {-0x1.0p24f, 0.0f};
  at(a, 2, 1) = {-0x1.0p24f, 0.0f};
  at(a, 2, 2) = {0x1.0p24f, 0.0f};
  at(a, 2, 3) = {1.0f, 0.0f};
  cmat_mul(a, b, c, 2, 3, 1);
  EXPECT_EQ(at(c, 1, 1), (Complex{0.0f, 0.0f}));
  // Adding in decreasing l would exchange the two results: row 1 would give -2^24 + 1 + 2^24 = 1
  // and row 2 would give 1 + 2^24 - 2^24 = 0. A sum kept in double would give 1 for both.
  EXPECT_EQ(at(c, 2, 1), (Complex{1.0f, 0.0f}));
}

// Every product is rounded to 32-bit parts before it is added: (1 + 2^-12)^2 = 1 + 2^-11 +
// 2^-24 rounds to 1 + 2^-11, so the sum below is 0 rather than the exact (2^-24, 2^-24).
TEST(MatrixProduct, EachProductIsRoundedBeforeItIsAdded) {
  ComplexMatrix a{};
  ComplexMatrix b{};
  ComplexMatrix c{};
  const float g = 1.0f + 0x1.0p-12f;
  const float g2 = 1.0f + 0x1.0p-11f;
  // The first product is (g^2, g^2), rounded to (g2, g2). The second term then cancels the real
  // part and the third the imaginary part, so each part is checked separately.
  at(a, 1, 1) = {g, g};
  at(a, 1, 2) = {-g2, 0.0f};
  at(a, 1, 3) = {0.0f, -g2};
  at(b, 1, 1) = {g, 0.0f};
  at(b, 2, 1) = {1.0f, 0.0f};
  at(b, 3, 1) = {1.0f, 0.0f};
  cmat_mul(a, b, c, 1, 3, 1);
  EXPECT_EQ(at(c, 1, 1), (Complex{0.0f, 0.0f}));
}

}  // namespace
}  // namespace velmor
