#pragma once
// The result of one frequency point of a coupler analysis.

#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace velmor::core {

// Ports as the report numbers them: 1 input, 2 near end of the other guide (isolated), 3 far end
// of the same guide (through), 4 far end of the other guide (coupled).
//
// The S-parameters are those of the transverse electric field referred to the modal admittances
// of the port guides, with the phase reference at the outermost branch junctions; the phases the
// report prints refer to the outer ends of the port sections, port_wavelengths (the length of the
// port section in guide wavelengths) further out on each side. On lossy walls the port sections
// attenuate too (port_propagation).
struct PointResult {
  double f_hz = 0.0;
  std::array<std::complex<double>, 4> s1{};  // S11, S12, S13, S14
  // S33 and S34: equal to S11 and S12 for a coupler symmetric about S2.
  std::array<std::complex<double>, 2> s3{};
  double port_wavelengths = 0.0;
  // The port sections on lossy walls: the propagation constant gamma = alpha + j beta (1/m,
  // exp(+j omega t), a wave exp(-gamma z)) of the fundamental of the port-1 guide (port 2's is its
  // mirror image) and of the port-3 guide (port 4's), and the lengths of those two sections (m).
  // gamma is zero where the walls are perfect conductors: the port sections are then lossless
  // and port_wavelengths alone gives their phase.
  std::array<std::complex<double>, 2> port_propagation{};
  std::array<double, 2> port_lengths{};
  bool computed = true;  // false: taken by interpolation across the avoided band, or not computable
  // Upper estimate of the error of |S| at this point against the exact solution of the engine's
  // model (absolute); 0 for a model exact to rounding.
  double estimated_error = 0.0;
};

// Whether the point's port sections are lossy (port_propagation given).
inline bool has_lossy_ports(const PointResult& p) {
  return p.port_propagation[0] != std::complex<double>{} || p.port_propagation[1] != std::complex<double>{};
}

// The point seen from the outer ends of its port sections: every S_ij carried through the two
// sections it crosses, times exp(-gamma_i L_i - gamma_j L_j) on lossy walls (ports 1 and 2 on
// the port-1 side, 3 and 4 on the port-3 side) and exp(-j 4 pi port_wavelengths) on perfect
// ones. The result has port sections of zero length.
inline PointResult at_port_ends(const PointResult& p) {
  PointResult out = p;
  out.port_wavelengths = 0.0;
  out.port_propagation = {};
  out.port_lengths = {};
  if (!has_lossy_ports(p)) {
    const std::complex<double> turn = std::polar(1.0, -4.0 * std::numbers::pi * p.port_wavelengths);
    for (auto& s : out.s1) s *= turn;
    for (auto& s : out.s3) s *= turn;
    return out;
  }
  const std::complex<double> one = p.port_propagation[0] * p.port_lengths[0];
  const std::complex<double> three = p.port_propagation[1] * p.port_lengths[1];
  const std::complex<double> near = std::exp(-2.0 * one), across = std::exp(-one - three), far = std::exp(-2.0 * three);
  out.s1 = {p.s1[0] * near, p.s1[1] * near, p.s1[2] * across, p.s1[3] * across};
  out.s3 = {p.s3[0] * far, p.s3[1] * far};
  return out;
}

// Power lost in the walls of a unit wave sent into port 1, 1 - sum_j |S1j|^2: zero to rounding
// on perfect conductors, positive on lossy walls (a passive coupler), in units of the incident
// power. Between the junctions; dissipated_power(at_port_ends(p)) includes the port sections.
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
