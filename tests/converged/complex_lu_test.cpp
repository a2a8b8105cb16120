// The engine's complex LU: solutions of known systems, unblocked and in blocks of columns, and
// on matrices whose pivots must be chosen by the modulus of complex entries.

#include <gtest/gtest.h>

#include <complex>
#include <ostream>
#include <random>
#include <string>

#include "coupler/converged/complex_lu.hpp"

namespace velmor::converged {
namespace {

using cd = std::complex<double>;
using Eigen::MatrixXcd;

MatrixXcd random_matrix(Eigen::Index rows, Eigen::Index cols, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  MatrixXcd m(rows, cols);
  for (Eigen::Index c = 0; c < cols; ++c)
    for (Eigen::Index r = 0; r < rows; ++r) m(r, c) = cd(u(gen), u(gen));
  return m;
}

struct Case {
  std::string name;
  Eigen::Index size;
  // the first column: a tiny leading entry below one of modulus 1 that is purely imaginary (a
  // pivot by the real part alone would take the tiny one, and the elimination would lose half
  // the digits)
  bool tiny_leading_pivot;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class ComplexLUCases : public ::testing::TestWithParam<Case> {};

TEST_P(ComplexLUCases, SolvesAKnownSystem) {
  const Case& c = GetParam();
  MatrixXcd a = random_matrix(c.size, c.size, 7u + static_cast<unsigned>(c.size));
  a.diagonal().array() += 2.0;  // away from singular, as a cell's G + jB is
  if (c.tiny_leading_pivot) {
    a.col(0).setZero();
    a(0, 0) = cd(1e-9, 0.0);
    a(c.size - 1, 0) = cd(0.0, 1.0);
  }
  const MatrixXcd x = random_matrix(c.size, 5, 99u);
  const MatrixXcd b = a * x;
  ComplexLU lu;
  lu.compute(a);
  MatrixXcd solved = b;
  lu.solve_in_place(solved);
  EXPECT_LT((solved - x).cwiseAbs().maxCoeff(), 1e-12) << c.name;
  // one column through the vector form, and a second factorisation in the same object
  lu.compute(a.transpose());
  Eigen::VectorXcd column = a.transpose() * x.col(2);
  lu.solve_column_in_place(column);
  EXPECT_LT((column - x.col(2)).cwiseAbs().maxCoeff(), 1e-12) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ComplexLUCases,
    ::testing::Values(Case{"one", 1, false}, Case{"unblocked", 7, false}, Case{"largest_unblocked", 16, false},
                      Case{"blocks_of_8", 40, false}, Case{"blocks_of_16", 150, false},
                      Case{"small_imaginary_pivot", 7, true}, Case{"imaginary_pivot_in_a_block", 40, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace velmor::converged
