/*
 * Copies the four blocks of one half's scattering matrix with the port numbers exchanged.
 */
#include "coupler/network/mirror_half.hpp"

namespace velmor {

void mirror_half(const ScatteringMatrix& A, ScatteringMatrix& R, int m1, int n) {
  for (int r = 1; r <= m1; ++r) {
    for (int c = 1; c <= m1; ++c) at(R.s22, r, c) = at(A.s11, r, c);
  }
  // R.s21 is m1 x n and R.s12 is n x m1, hence the swapped indices.
  for (int r = 1; r <= m1; ++r) {
    for (int c = 1; c <= n; ++c) {
      at(R.s21, r, c) = at(A.s12, r, c);
      at(R.s12, c, r) = at(A.s21, c, r);
    }
  }
  for (int r = 1; r <= n; ++r) {
    for (int c = 1; c <= n; ++c) at(R.s11, r, c) = at(A.s22, r, c);
  }
}

}  // namespace velmor
