#include "coupler/converged/complex_lu.hpp"

#include <algorithm>
#include <complex>

namespace velmor::converged {
namespace {

using cd = std::complex<double>;
using Eigen::Index;
using Columns = Eigen::Ref<Eigen::MatrixXcd>;

// The elimination is Eigen's own (PartialPivLU's recursive blocked algorithm: panels of 8 columns
// and more on larger systems, at most 16 unblocked, the same block operations in the same order):
// the factors are Eigen's wherever the pivots are the same, and the rounding differs by a few
// units in the last place where they are not.
constexpr Index unblocked_bound = 16;

double score(const cd& z) { return z.real() * z.real() + z.imag() * z.imag(); }

void unblocked(Columns lu, Index* pivots) {
  const Index rows = lu.rows(), cols = lu.cols();
  const Index size = std::min(rows, cols);
  for (Index k = 0; k < size; ++k) {
    const Index below = rows - k - 1, right = cols - k - 1;
    Index p = k;
    double largest = score(lu(k, k));
    for (Index i = k + 1; i < rows; ++i) {
      if (const double s = score(lu(i, k)); s > largest) {
        largest = s;
        p = i;
      }
    }
    pivots[k] = p;
    if (largest != 0.0) {  // a zero column is left as it is: the factor is singular
      if (p != k) lu.row(k).swap(lu.row(p));
      lu.col(k).tail(below) /= lu.coeff(k, k);
    }
    if (k < rows - 1) lu.bottomRightCorner(below, right).noalias() -= lu.col(k).tail(below) * lu.row(k).tail(right);
  }
}

// Pivots are found by row within the block (0 ... rows - 1); the caller adds its offset.
void blocked(Columns lu, Index* pivots, Index largest_block) {
  const Index rows = lu.rows(), cols = lu.cols();
  const Index size = std::min(rows, cols);
  if (size <= unblocked_bound) {
    unblocked(lu, pivots);
    return;
  }
  const Index block = std::min(std::max((size / 8) / 16 * 16, Index(8)), largest_block);
  for (Index k = 0; k < size; k += block) {
    const Index bs = std::min(size - k, block);
    const Index trailing_rows = rows - k - bs, trailing = size - k - bs;
    blocked(lu.block(k, k, trailing_rows + bs, bs), pivots + k, 16);
    Columns a0 = lu.block(0, 0, rows, k), a2 = lu.block(0, k + bs, rows, trailing);
    Columns a11 = lu.block(k, k, bs, bs), a12 = lu.block(k, k + bs, bs, trailing);
    Columns a21 = lu.block(k + bs, k, trailing_rows, bs), a22 = lu.block(k + bs, k + bs, trailing_rows, trailing);
    for (Index i = k; i < k + bs; ++i) {
      pivots[i] += k;
      a0.row(i).swap(a0.row(pivots[i]));
    }
    if (trailing_rows > 0) {
      for (Index i = k; i < k + bs; ++i) a2.row(i).swap(a2.row(pivots[i]));
      a11.triangularView<Eigen::UnitLower>().solveInPlace(a12);
      a22.noalias() -= a21 * a12;
    }
  }
}

}  // namespace

void ComplexLU::compute(const Eigen::Ref<const Eigen::MatrixXcd>& a) {
  lu_ = a;
  pivots_.resize(static_cast<std::size_t>(lu_.rows()));
  if (lu_.rows() > 0) blocked(lu_, pivots_.data(), 256);
}

namespace {

// P x, then the two triangles of the factors, in place: a block of columns or one column.
template <class Rhs>
void solve_with(const Eigen::MatrixXcd& lu, const std::vector<Index>& pivots, Rhs& x) {
  for (Index k = 0; k < lu.rows(); ++k) {
    const Index p = pivots[static_cast<std::size_t>(k)];
    if (p != k) x.row(k).swap(x.row(p));
  }
  lu.triangularView<Eigen::UnitLower>().solveInPlace(x);
  lu.triangularView<Eigen::Upper>().solveInPlace(x);
}

}  // namespace

void ComplexLU::solve_in_place(Eigen::Ref<Eigen::MatrixXcd> x) const { solve_with(lu_, pivots_, x); }

void ComplexLU::solve_column_in_place(Eigen::Ref<Eigen::VectorXcd> x) const { solve_with(lu_, pivots_, x); }

}  // namespace velmor::converged
