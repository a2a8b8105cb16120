#pragma once
// Conductor loss of the guide walls: the metals the command line names, the surface impedance of
// a smooth, rough or plated wall, and the attenuation each guide mode of the E-plane problem
// takes from it by the perturbation of its own field.
//
// The surface impedance is given in the engineering convention exp(+j omega t), Zs = Rs + j Xs
// with Xs > 0 for a metal; the guide models work in exp(-j omega t) and take its conjugate.

#include <complex>
#include <span>
#include <string>
#include <string_view>

#include "coupler/core/error.hpp"
#include "coupler/core/wall_loss.hpp"
#include "coupler/physics/constants.hpp"

namespace velmor::physics {

struct Metal {
  std::string_view name;
  double conductivity;  // S/m at 20 degC
};

// The metals known by name, in alphabetical order.
std::span<const Metal> metals();

// The conductivity of a metal by name (case-insensitive; "aluminum" is taken for aluminium);
// ErrorCode::invalid_argument with `item` naming the known metals otherwise.
core::Expected<double> metal_conductivity(std::string_view name, const std::string& item);

// A plating written METAL:THICKNESS with the thickness in millimetres ("gold:0.003").
core::Expected<core::Plating> parse_plating(std::string_view text, const std::string& item);

// Every value finite, conductivities positive, roughness and plating thickness not negative.
core::Status check_wall_loss(const core::WallLoss& loss);

// The walls in words for a report: "gold (4.098e+07 S/m), rms roughness 0.0004 mm (Groiss),
// plated with gold 0.003 mm thick".
std::string wall_loss_text(const core::WallLoss& loss);

// Skin depth sqrt(1 / (pi f mu0 sigma)), m, and surface resistance sqrt(pi f mu0 / sigma), ohm.
double skin_depth(double f_hz, double conductivity, const Constants& k);
double surface_resistance(double f_hz, double conductivity, const Constants& k);

// Factor K >= 1 on the surface impedance of a wall of rms roughness rq (m) at skin depth delta (m).
double roughness_factor(core::RoughnessModel model, double delta, double rq);

// Surface impedance of the wall, exp(+j omega t): (1 + j) Rs of the surface metal, or for a
// plating of thickness d and conductivity s1 on the block (s2) the impedance of the layer seen
// from the air, Z1 (Z2 + Z1 tanh(g1 d)) / (Z1 + Z2 tanh(g1 d)) with Zi = (1 + j) Rs_i and
// g1 = (1 + j) / delta_1; then times the roughness factor at the surface metal's skin depth.
std::complex<double> surface_impedance(double f_hz, const core::WallLoss& loss, const Constants& k);

// The walls of a guide of width a and height h that carry current: the two side walls (x = 0, a,
// each h high) and the broad wall at y = 0 always; the broad wall at y = h where the guide is
// closed there (a line section), not where it opens into the plane of symmetry (a branch region).
enum class TopWall { metal, open };

// For the mode sin(pi x / a) cos(kappa y), kappa = nu pi / h, of a guide of width a and height h
// with magnetic field from its own E-plane field: W = beta alpha / Rs, with alpha = P_lost /
// (2 P) the attenuation a surface resistance Rs gives (nepers per metre), P_lost per unit length
// the sum over the walls of (Rs/2) |H_tangential|^2. W is a rational function of beta^2 (the
// fields' products taken without conjugates, as the reciprocity form of the perturbation has
// them), finite above the cut-off c / (2a) of the guide's width, and is evaluated at the lossless
// beta2; its unit is 1/(ohm m^2).
double loss_weight(double f_hz, double a, double h, double nu, TopWall top, double beta2, const Constants& k);

// Attenuation of a propagating mode (beta2 > 0) for a real surface resistance Rs: Rs W / beta,
// nepers per metre; the first-order alpha of the classic perturbation.
double attenuation(double f_hz, double a, double h, double nu, TopWall top, double rs, const Constants& k);

// beta^2 of the mode on the lossy walls, exp(-j omega t): beta0^2 + 2 j Zs W with Zs the
// conjugate of surface_impedance. Above cut-off sqrt of it is beta0 + (1 + j) alpha to first
// order for a smooth wall; below cut-off the same term gives the evanescent mode its complex
// correction. Smooth through the cut-off, like beta0^2 itself.
std::complex<double> lossy_beta_squared(double f_hz, double a, double h, double nu, TopWall top,
                                        std::complex<double> zs_engineering, const Constants& k);

// The root of beta^2 with Im beta >= 0, the wave exp(j beta z) that decays along +z on lossy
// walls (exp(-j omega t)), above and below cut-off alike.
std::complex<double> decaying_root(std::complex<double> beta2);

// The fundamental (TE10) of a closed guide of width a and height b on these walls, as a port
// section carries it: gamma = alpha + j beta (1/m) in the engineering convention exp(+j omega t),
// a wave exp(-gamma z), from lossy_beta_squared.
std::complex<double> fundamental_propagation(double f_hz, double a, double b, std::complex<double> zs_engineering,
                                             const Constants& k);

}  // namespace velmor::physics
