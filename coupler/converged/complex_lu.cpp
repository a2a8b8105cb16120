#include "coupler/converged/complex_lu.hpp"

#include <algorithm>
#include <complex>

namespace velmor::converged {
namespace {

using cd = std::complex<double>;
using Eigen::Index;

// Columns factorised together before the rest of the matrix is updated by one product: wide
// enough for the product to run near the processor's speed, narrow enough that the rank-one
// updates of the panel stay a small share on the systems met (tens to a few hundred unknowns).
constexpr Index panel_width = 16;

double magnitude2(const cd& z) { return z.real() * z.real() + z.imag() * z.imag(); }

}  // namespace

void ComplexLU::compute(const Eigen::Ref<const Eigen::MatrixXcd>& a) {
  lu_ = a;
  const Index n = lu_.rows();
  pivots_.resize(static_cast<std::size_t>(n));
  for (Index k0 = 0; k0 < n; k0 += panel_width) {
    const Index width = std::min(panel_width, n - k0);
    const Index panel_end = k0 + width;
    for (Index k = k0; k < panel_end; ++k) {
      Index p = k;
      double largest = magnitude2(lu_(k, k));
      for (Index i = k + 1; i < n; ++i) {
        const double m = magnitude2(lu_(i, k));
        if (m > largest) {
          largest = m;
          p = i;
        }
      }
      pivots_[static_cast<std::size_t>(k)] = p;
      if (p != k) lu_.row(k).swap(lu_.row(p));
      const Index below = n - k - 1;
      if (below == 0 || largest == 0.0) continue;  // a zero column: the factor is singular
      lu_.col(k).tail(below) *= 1.0 / lu_(k, k);
      if (const Index right = panel_end - k - 1; right > 0)
        lu_.block(k + 1, k + 1, below, right).noalias() -= lu_.col(k).tail(below) * lu_.row(k).segment(k + 1, right);
    }
    if (const Index rest = n - panel_end; rest > 0) {
      auto u12 = lu_.block(k0, panel_end, width, rest);
      lu_.block(k0, k0, width, width).triangularView<Eigen::UnitLower>().solveInPlace(u12);
      lu_.block(panel_end, panel_end, rest, rest).noalias() -= lu_.block(panel_end, k0, rest, width) * u12;
    }
  }
}

void ComplexLU::solve_in_place(Eigen::Ref<Eigen::MatrixXcd> x) const {
  for (Index k = 0; k < lu_.rows(); ++k) {
    const Index p = pivots_[static_cast<std::size_t>(k)];
    if (p != k) x.row(k).swap(x.row(p));
  }
  lu_.triangularView<Eigen::UnitLower>().solveInPlace(x);
  lu_.triangularView<Eigen::Upper>().solveInPlace(x);
}

}  // namespace velmor::converged
