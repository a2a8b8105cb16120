#include "coupler/network/branch_cell_matrix.hpp"

#include "coupler/network/invert_complex.hpp"
#include "coupler/network/matrix_kernels.hpp"

namespace velmor {
namespace {

// Projection of the branch region's per-mode values onto a pair of side-section modes:
// sum over the region modes k of C(s_row, i, k) * C(s_col, j, k) * q(k), in double.
// The column mode's coefficient comes first in each product.
double projected_sum(const CouplingTable& C, int s_row, int i, int s_col, int j, const ModeValues& q,
                     int branch_modes) {
  double sum = 0.0;
  for (int k = 1; k <= branch_modes; ++k) sum += double(at(C, s_col, j, k)) * at(C, s_row, i, k) * q[k - 1];
  return sum;
}

// B = [ -C_L Qc C_L^T , C_L Qs C_R^T ; C_R Qs C_L^T , -C_R Qc C_R^T ], each entry rounded once.
void susceptance_matrix(const CouplingTable& C, const ModeValues& region_cot, const ModeValues& region_csc, int sL,
                        int sR, int m1, int m2, int branch_modes, RealMatrix& B) {
  for (int i = 1; i <= m1; ++i) {
    for (int j = 1; j <= m1; ++j) at(B, i, j) = -static_cast<float>(projected_sum(C, sL, i, sL, j, region_cot, branch_modes));
  }
  for (int i = 1; i <= m1; ++i) {
    for (int j = 1; j <= m2; ++j) {
      const float coupling = static_cast<float>(projected_sum(C, sL, i, sR, j, region_csc, branch_modes));
      at(B, i, m1 + j) = coupling;
      at(B, m1 + j, i) = coupling;
    }
  }
  for (int i = 1; i <= m2; ++i) {
    for (int j = 1; j <= m2; ++j) {
      at(B, m1 + i, m1 + j) = -static_cast<float>(projected_sum(C, sR, i, sR, j, region_cot, branch_modes));
    }
  }
}

// W1 = Ys + jB and W2 = Ys - jB, Ys being the diagonal of the side sections' negated modal
// admittances, left section first.
void admittance_sums(const RealMatrix& B, const SectionModeTable& section_admittance, int sL, int sR, int m1, int m2,
                     ComplexMatrix& W1, ComplexMatrix& W2) {
  const int m = m1 + m2;
  for (int r = 1; r <= m; ++r) {
    for (int c = 1; c <= m; ++c) {
      at(W1, r, c) = Complex{0.0f, at(B, r, c)};
      at(W2, r, c) = Complex{0.0f, -at(B, r, c)};
    }
  }
  for (int j = 1; j <= m1; ++j) {
    const Complex& y = at(section_admittance, sL, j);
    at(W1, j, j) = cadd(at(W1, j, j), y);
    at(W2, j, j) = cadd(at(W2, j, j), y);
  }
  for (int j = 1; j <= m2; ++j) {
    const Complex& y = at(section_admittance, sR, j);
    at(W1, m1 + j, m1 + j) = cadd(at(W1, m1 + j, m1 + j), y);
    at(W2, m1 + j, m1 + j) = cadd(at(W2, m1 + j, m1 + j), y);
  }
}

// Splits the (m1 + m2)-square matrix S into the blocks of the two ports.
void split_blocks(const ComplexMatrix& S, int m1, int m2, ScatteringMatrix& out) {
  for (int r = 1; r <= m1; ++r) {
    for (int c = 1; c <= m1; ++c) at(out.s11, r, c) = at(S, r, c);
  }
  for (int i = 1; i <= m1; ++i) {
    for (int j = 1; j <= m2; ++j) {
      at(out.s12, i, j) = at(S, i, m1 + j);
      at(out.s21, j, i) = at(S, m1 + j, i);
    }
  }
  for (int r = 1; r <= m2; ++r) {
    for (int c = 1; c <= m2; ++c) at(out.s22, r, c) = at(S, m1 + r, m1 + c);
  }
}

}  // namespace

MatrixStatus branch_cell_matrix(const CouplingTable& C, const ModeValues& region_cot, const ModeValues& region_csc, int sL,
                        int sR, int branch_modes, const SectionModeTable& section_admittance,
                        const SectionCounts& section_modes, ScatteringMatrix& out, NetworkWork& work) {
  const int m1 = section_modes[sL - 1];
  const int m2 = section_modes[sR - 1];
  const int m = m1 + m2;
  susceptance_matrix(C, region_cot, region_csc, sL, sR, m1, m2, branch_modes, work.b);
  admittance_sums(work.b, section_admittance, sL, sR, m1, m2, work.w1, work.w2);
  if (invert_complex(work.w1, m) == MatrixStatus::singular) return MatrixStatus::singular;
  // S = (Ys + jB)^-1 (Ys - jB): with Y = -Ys and the cell admittance -jB this is
  // (Y + Y_cell)^-1 (Y - Y_cell), the reflected over the incident field amplitudes.
  cmat_mul(work.w1, work.w2, work.w3, m, m, m);
  split_blocks(work.w3, m1, m2, out);
  return MatrixStatus::ok;
}

}  // namespace velmor
