#include "coupler/network/cascade.hpp"

#include "coupler/network/invert_complex.hpp"
#include "coupler/network/matrix_kernels.hpp"

namespace velmor {
namespace {

// W1 = A.s22, W2 = D.s11, the identity and the section's propagation factors, n x n.
void set_up(const ScatteringMatrix& A, const ScatteringMatrix& D, const SectionModeTable& section_propagator, int n,
            int s, NetworkWork& w) {
  for (int r = 1; r <= n; ++r) {
    for (int c = 1; c <= n; ++c) {
      at(w.w1, r, c) = at(A.s22, r, c);
      at(w.w2, r, c) = at(D.s11, r, c);
      at(w.identity, r, c) = Complex{0.0f, 0.0f};
    }
    at(w.propagator, r) = at(section_propagator, s, r);
    at(w.identity, r, r) = Complex{1.0f, 0.0f};
  }
}

// The new s12 and s21 were held in W3 and W4 while A's old blocks were still read.
void store_transmission(const NetworkWork& w, int m1, int p, ScatteringMatrix& A) {
  for (int r = 1; r <= m1; ++r) {
    for (int c = 1; c <= p; ++c) {
      at(A.s12, r, c) = at(w.w3, r, c);
      at(A.s21, c, r) = at(w.w4, c, r);
    }
  }
}

}  // namespace

// The products are associated in this fixed order; it determines the rounding of the result.
MatrixStatus cascade(ScatteringMatrix& A, ScatteringMatrix& D, const SectionModeTable& section_propagator, int m1, int n,
             int p, int s, NetworkWork& work) {
  NetworkWork& w = work;
  const ComplexVector& P = w.propagator;
  set_up(A, D, section_propagator, n, s, w);

  // Multiple reflections between A.s22 and D.s11 across the section.
  cmat_scale_rows(P, w.w1, n, n);             // W1 = P A.s22
  cmat_scale_rows(P, w.w2, n, n);             // W2 = P D.s11
  cmat_mul(w.w1, w.w2, w.w3, n, n, n);        // W3 = (P A.s22)(P D.s11)
  cmat_sub(w.identity, w.w3, w.w4, n, n);     // W4 = I - W3
  if (invert_complex(w.w4, n) == MatrixStatus::singular) return MatrixStatus::singular;  // W4 = K
  cmat_scale_cols(w.w4, P, w.w5, n, n);       // W5 = K P

  // s11 = A.s11 + A.s12 (P D.s11)(K P) A.s21
  // W6 keeps (P D.s11)(K P) for the s12 term below as well: the product is formed once.
  cmat_mul(w.w2, w.w5, w.w6, n, n, n);        // W6 = (P D.s11)(K P)
  cmat_mul(A.s12, w.w6, w.w7, m1, n, n);      // W7 = A.s12 W6
  cmat_mul(w.w7, A.s21, w.w1, m1, n, m1);     // W1 = W7 A.s21 (P A.s22 is not needed again)
  cmat_add(w.w1, A.s11, A.s11, m1, m1);       // A.s11 = W1 + A.s11

  // s12 = A.s12 (P D.s12 + (P D.s11)(K P)(A.s22 P) D.s12)
  cmat_scale_cols(A.s22, P, w.w7, n, n);      // W7 = A.s22 P
  cmat_mul(w.w7, D.s12, w.w8, n, n, p);       // W8 = (A.s22 P) D.s12
  cmat_mul(w.w6, w.w8, w.w7, n, n, p);        // W7 = W6 W8
  cmat_scale_rows(P, D.s12, n, p);            // D.s12 = P D.s12
  cmat_add(D.s12, w.w7, w.w6, n, p);          // W6 = P D.s12 + W7
  cmat_mul(A.s12, w.w6, w.w3, m1, n, p);      // W3 = A.s12 W6, the new s12

  // s21 = D.s21 (K P) A.s21 and s22 = D.s22 + D.s21 (K P)(A.s22 P) D.s12
  cmat_mul(D.s21, w.w5, w.w6, p, n, n);       // W6 = D.s21 (K P)
  cmat_mul(w.w6, A.s21, w.w4, p, n, m1);      // W4 = W6 A.s21, the new s21
  cmat_mul(w.w6, w.w8, w.w7, p, n, p);        // W7 = W6 W8
  cmat_add(w.w7, D.s22, A.s22, p, p);         // A.s22 = W7 + D.s22

  store_transmission(w, m1, p, A);
  return MatrixStatus::ok;
}

}  // namespace velmor
