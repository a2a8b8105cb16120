#pragma once
// Losslessness of a point kept exact: the S-matrix of each wall case at S1 is a 2 x 2 unitary
// symmetric matrix for a lossless line, and a combination of such matrices (an extrapolation
// over the mode counts) or a cascade with rounding is brought back to the nearest one.

#include <complex>

#include "coupler/core/point_result.hpp"

namespace velmor::converged {

namespace lossless {

using cd = std::complex<double>;

// The nearest unitary matrix to the 2 x 2 matrix s, A (A^H A)^(-1/2) with the closed form of the
// square root of a 2 x 2 positive definite M: (M + sqrt(det M) I) / sqrt(tr M + 2 sqrt(det M)).
// The factor of a symmetric matrix is symmetric as well; its off-diagonal entries are made equal
// to rounding. s is left as it is if it is far from unitary (not a lossless two-port).
inline void make_unitary(cd& s11, cd& s12, cd& s22) {
  // M = A^H A with A = [s11 s12; s12 s22].
  const double m11 = std::norm(s11) + std::norm(s12), m22 = std::norm(s12) + std::norm(s22);
  const cd m12 = std::conj(s11) * s12 + std::conj(s12) * s22;
  const double det = m11 * m22 - std::norm(m12);
  if (!(det > 0.25) || !(det < 4.0)) return;
  const double root = std::sqrt(det), scale = std::sqrt(m11 + m22 + 2.0 * root);
  // R = (M + root I) / scale and its inverse [r22, -r12; -conj(r12), r11] / det R.
  const double r11 = (m11 + root) / scale, r22 = (m22 + root) / scale;
  const cd r12 = m12 / scale;
  const double det_r = r11 * r22 - std::norm(r12);
  const double i11 = r22 / det_r, i22 = r11 / det_r;
  const cd i12 = -r12 / det_r, i21 = -std::conj(r12) / det_r;
  const cd u11 = s11 * i11 + s12 * i21, u12 = s11 * i12 + s12 * i22;
  const cd u21 = s12 * i11 + s22 * i21, u22 = s12 * i12 + s22 * i22;
  s11 = u11;
  s12 = 0.5 * (u12 + u21);
  s22 = u22;
}

// The point's two wall-case matrices [S11 +- S12, S13 +- S14; S13 +- S14, S33 +- S34] (electric
// wall: +, magnetic wall: -) each made unitary; the coupler's 4 x 4 matrix, an orthogonal
// transform of the two, is then unitary and, being formed symmetric, reciprocal.
inline void make_lossless(core::PointResult& p) {
  cd e11 = p.s1[0] + p.s1[1], e13 = p.s1[2] + p.s1[3], e33 = p.s3[0] + p.s3[1];
  cd m11 = p.s1[0] - p.s1[1], m13 = p.s1[2] - p.s1[3], m33 = p.s3[0] - p.s3[1];
  make_unitary(e11, e13, e33);
  make_unitary(m11, m13, m33);
  p.s1 = {0.5 * (e11 + m11), 0.5 * (e11 - m11), 0.5 * (e13 + m13), 0.5 * (e13 - m13)};
  p.s3 = {0.5 * (e33 + m33), 0.5 * (e33 - m33)};
}

}  // namespace lossless
}  // namespace velmor::converged
