#pragma once
// The quarter section on walls of finite conductivity: a Leontovich (surface-impedance) boundary
// on the metal of its contour and the loss of the two walls of width a that the reduced problem
// does not see, which makes the matrix complex symmetric (not Hermitian).
//
// With E = curl(x psi), psi = phi(y, z) sin(pi x / a), the field has E_x = 0 and
//     H = -(kc^2 psi, d2psi/dxdy, d2psi/dxdz) / (j omega mu0),  kc^2 = k0^2 - (pi / a)^2.
// On a metal wall of the contour (outward normal n, tangent t in the y-z plane) the impedance
// condition E_tan = Zs H_tan x n gives for the tangential E of the reduced problem
//     dphi/dn = -j Zs kc^2 / (omega mu0) phi,
// which is the loss of H_x exactly. Its other half, E_x = -Zs H_t, cannot hold where E_x is zero
// by construction; the loss of H_t ~ (pi / a) dphi/dt is taken in by the perturbation of the same
// power, and so is the loss of the two walls x = 0, a (H_y, H_z ~ (pi / a) grad phi there). In the
// weak form, with zeta = j Zs / (omega mu0 kc^2) and kx = pi / a,
//     (1 + e) int grad phi . grad v - kc^2 int phi v
//       + int_metal (zeta kc^4 phi v + zeta kx^2 dphi/dt dv/dt) dt = 0,   e = 4 zeta kx^2 / a,
// the side walls scaling the stiffness (a complex correction of the transverse wavenumber,
// kc^2 / (1 + e)) and the contour adding a mass and a stiffness term along its metal edges. For
// the fundamental of a plain guide this reproduces the attenuation of the TE10 mode,
// Rs / (b eta0 sqrt(1 - (fc/f)^2)) (1 + 2 b/a (fc/f)^2), term by term.
//
// The port guide is closed by the same modal condition as on perfect walls, with the cos(n pi y / b)
// modes and their propagation constants on the lossy walls to first order,
//     beta_n^2 = (kc^2 - (1 + e) kappa_n^2 - s_n zeta kc^4) / (1 + e + s_n zeta kx^2),
// s_n = u_n(0)^2 + u_n(b)^2; the modes themselves change only in the second order of Zs.
//
// Sign and conjugation as in quarter_model.hpp (time exp(+j omega t) here, Zs = Rs + j Xs).

#include <complex>

#include "coupler/fem/quarter_model.hpp"

namespace velmor::fem {

struct WallImpedance {
  std::complex<double> zs;     // surface impedance of the metal, exp(+j omega t), ohm
  bool junction_faces = true;  // false: the walls across the line (branch side walls from the
                               // section's top up to the branch region's, the stubs of the
                               // septum) are taken as perfect, as a mode-by-mode model sees them
};

// The coefficients of the weak form above at f_hz for a guide of width a.
struct LossTerms {
  std::complex<double> stiffness;     // 1 + e
  std::complex<double> edge_mass;     // zeta kc^4, 1/m
  std::complex<double> edge_stiffness;  // zeta kx^2, m
};
LossTerms loss_terms(double f_hz, double a, std::complex<double> zs);

// beta_n of the port guide's mode n (height b) on the lossy walls, the root decaying along the
// line (Im beta_n <= 0; j beta_n > 0 for an evanescent mode on perfect walls).
std::complex<double> lossy_port_beta(const LossTerms& terms, double kc_squared, double b, int n);

// Reflection of the quarter (as quarter_reflection) at f_hz on a guide of width a with lossy
// walls. One sparse LU of the complex matrix per call; its symbolic analysis is kept in the
// workspace and made once per model.
core::Expected<Reflection> lossy_quarter_reflection(const QuarterModel& model, double f_hz, double a, const WallImpedance& walls,
                                    Wall s1, Wall end, QuarterWorkspace& workspace);

}  // namespace velmor::fem
