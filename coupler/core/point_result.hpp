#pragma once
// The result of one frequency point of a coupler analysis.

#include <array>
#include <complex>

namespace velmor::core {

// Ports as the report numbers them: 1 input, 2 near end of the other guide (isolated), 3 far end
// of the same guide (through), 4 far end of the other guide (coupled).
//
// The S-parameters are those of the transverse electric field referred to the modal admittances
// of the port guides, with the phase reference at the outermost branch junctions; the phases the
// report prints refer to the outer ends of the port sections, port_wavelengths (the length of the
// port section in guide wavelengths) further out on each side.
struct PointResult {
  double f_hz = 0.0;
  std::array<std::complex<double>, 4> s1{};  // S11, S12, S13, S14
  // S33 and S34: equal to S11 and S12 for a coupler symmetric about S2.
  std::array<std::complex<double>, 2> s3{};
  double port_wavelengths = 0.0;
  bool computed = true;  // false: taken by interpolation across the avoided band, or not computable
  // Upper estimate of the error of |S| at this point against the exact solution of the engine's
  // model (absolute); 0 for a model exact to rounding.
  double estimated_error = 0.0;
};

// Power lost in the walls of a unit wave sent into port 1, 1 - sum_j |S1j|^2: zero to rounding
// on perfect conductors, positive on lossy walls (a passive coupler), in units of the incident
// power.
inline double dissipated_power(const PointResult& p) {
  double carried = 0.0;
  for (const auto& s : p.s1) carried += std::norm(s);
  return 1.0 - carried;
}

// The full 4 x 4 matrix of a coupler whose two main guides are alike (symmetric about S1) and
// which is reciprocal: S22 = S11, S44 = S33, S24 = S13, S23 = S14, S21 = S12, S43 = S34.
// Row and column indices 0 ... 3 are ports 1 ... 4.
inline std::array<std::array<std::complex<double>, 4>, 4> full_matrix(const PointResult& p) {
  const auto [s11, s12, s13, s14] = p.s1;
  const auto [s33, s34] = p.s3;
  return {{{s11, s12, s13, s14}, {s12, s11, s14, s13}, {s13, s14, s33, s34}, {s14, s13, s34, s33}}};
}

}  // namespace velmor::core
