#pragma once
// Fixed storage of the network algebra: MAX_MODES-square complex matrices in column-major
// order with 1-based element access, and the generalized scattering matrix of a multimode
// two-port.

#include <array>

#include "coupler/legacy/complex.hpp"
#include "coupler/legacy/dimensions.hpp"

namespace velmor {

// Element (i, j), 1-based, at linear position (i - 1) + (j - 1) * MAX_MODES.
using ComplexMatrix = std::array<Complex, MAX_MODES * MAX_MODES>;
using RealMatrix = std::array<float, MAX_MODES * MAX_MODES>;
// Element i, 1-based, at position i - 1.
using ComplexVector = std::array<Complex, MAX_MODES>;

constexpr int matrix_index(int i, int j) { return (i - 1) + (j - 1) * MAX_MODES; }

inline Complex& at(ComplexMatrix& m, int i, int j) { return m[matrix_index(i, j)]; }
inline const Complex& at(const ComplexMatrix& m, int i, int j) { return m[matrix_index(i, j)]; }
inline float& at(RealMatrix& m, int i, int j) { return m[matrix_index(i, j)]; }
inline const float& at(const RealMatrix& m, int i, int j) { return m[matrix_index(i, j)]; }
inline Complex& at(ComplexVector& v, int i) { return v[i - 1]; }
inline const Complex& at(const ComplexVector& v, int i) { return v[i - 1]; }

// Outcome of a procedure that inverts a matrix: a singular matrix (no nonzero pivot left at some
// step of the elimination) ends the procedure there, its outputs partly written.
enum class MatrixStatus { ok, singular };

// Generalized scattering matrix of a two-port whose ports carry several modes:
// b1 = s11 a1 + s12 a2, b2 = s21 a1 + s22 a2, amplitudes of the transverse electric field
// referred to the modal admittances of the port guides (no power normalisation).
struct ScatteringMatrix {
  ComplexMatrix s11{};
  ComplexMatrix s12{};
  ComplexMatrix s21{};
  ComplexMatrix s22{};
};

}  // namespace velmor
