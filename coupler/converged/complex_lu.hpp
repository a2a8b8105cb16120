#pragma once
// The LU factorisation with partial pivoting of the converged engine's complex systems (the cells'
// bordered systems, the star products' multiple reflections, the terminations at S2).
//
// Why its own: Eigen's PartialPivLU<complex> finds each pivot by |z|, a hypot per entry searched,
// and forms the matrix's norm (a hypot per entry) for a condition estimate nobody reads. This one
// searches by |z|^2 = re^2 + im^2, which orders the entries as |z| does but for those whose moduli
// round alike; the elimination itself is Eigen's blocked one, operation for operation.

#include <vector>

#include <Eigen/Dense>

namespace velmor::converged {

class ComplexLU {
 public:
  // Factorises the square matrix a, P a = L U (L unit lower); the buffers keep their size, so a
  // matrix of the size met before allocates nothing.
  void compute(const Eigen::Ref<const Eigen::MatrixXcd>& a);
  // x := a^-1 x, every column of x (as many rows as a). A singular a gives non-finite values.
  void solve_in_place(Eigen::Ref<Eigen::MatrixXcd> x) const;
  // The same for one column (Eigen's solve of a vector, not of a matrix of one column).
  void solve_column_in_place(Eigen::Ref<Eigen::VectorXcd> x) const;

 private:
  Eigen::MatrixXcd lu_;
  std::vector<Eigen::Index> pivots_;  // row k was swapped with row pivots_[k] at step k
};

}  // namespace velmor::converged
