#pragma once
// Closed forms of the guide modes of an E-plane coupler, in double precision.
//
// Every mode has the width dependence sin(pi x / a) and the height dependence cos(kappa y) with
// y from the outer broad wall of the main guide (y = 0) towards the plane S1, normalised to unit
// square integral over the height of its guide. Main-line section of height b: kappa = n pi / b,
// n = 0, 1, ...; branch region of height t: kappa = nu pi / t with nu = n (electric wall at S1) or
// nu = n + 1/2 (magnetic wall at S1).
//
// Time convention exp(-j omega t): a forward wave changes by exp(j beta l) over a length l, and
// below cut-off beta = j alpha (alpha > 0), so that exp(j beta l) = exp(-alpha l). Above cut-off
// the modal admittance is real and positive; below cut-off it is imaginary.
//
// Modal admittance Y = (X Y_TE + K Y_TM) / (X + K), X = 1/a^2, K = (nu / h)^2 for a guide of
// height h, Y_TE = beta / (omega mu0), Y_TM = omega eps0 / beta.

#include <complex>

#include "coupler/physics/constants.hpp"

namespace velmor::physics {

// Which wall closes a branch region at S1.
enum class Wall { electric, magnetic };

// Order nu of mode n (0-based) of a branch region: n for the electric wall, n + 1/2 for the
// magnetic wall.
constexpr double region_order(Wall wall, int n) { return wall == Wall::electric ? n : n + 0.5; }

// Free-space wavenumber k0 = 2 pi f / c, rad/m (f in Hz).
double free_space_wavenumber(double f_hz, const Constants& k);

// Square of the cut-off wavenumber of the mode of order nu in a guide of width a and height h
// (metres): (pi/a)^2 + (nu pi / h)^2, rad^2/m^2.
double cutoff_wavenumber_squared(double a, double h, double nu, const Constants& k);

// beta^2 = k0^2 - kc^2 (rad^2/m^2): positive above cut-off, negative below, zero at cut-off. The
// whole engine works with beta^2, in which every finite stretch of guide is analytic.
double beta_squared(double f_hz, double a, double h, double nu, const Constants& k);

// Propagation constant from beta^2: sqrt(beta^2) above cut-off, j sqrt(-beta^2) below.
std::complex<double> propagation_constant(double beta2);

// The mode's frequency of cut-off, Hz: c kc / (2 pi).
double cutoff_frequency(double a, double h, double nu, const Constants& k);

// U = beta Y = (X beta^2 / (omega mu0) + K omega eps0) / (X + K), siemens rad/m: real, finite and
// analytic in beta^2 through the cut-off, where Y itself has a pole (K > 0) or a zero (K = 0).
// h is the guide height (m), nu the mode order.
double admittance_numerator(double f_hz, double a, double h, double nu, double beta2, const Constants& k);

// Modal admittance Y = U / beta, siemens. Not finite at the cut-off of a mode with K > 0.
std::complex<double> modal_admittance(double f_hz, double a, double h, double nu, const Constants& k);

// The two entire functions of s = x^2 behind the trigonometry of a stretch with x = beta L / 2:
// for s >= 0 cos_part = cos x and sin_part = sin(x)/x; for s < 0 (x = j y) both are divided by
// cosh y, so cos_part = 1 and sin_part = tanh(y)/y and neither overflows. Only their ratio is
// used: x cot x = cos_part / sin_part, tan(x)/x = sin_part / cos_part. The pair is never (0, 0).
struct HalfAnglePair {
  double cos_part = 1.0;
  double sin_part = 1.0;
};
HalfAnglePair half_angle_pair(double s);

// x cot x and tan(x)/x as analytic functions of s = x^2, valid for s < 0 (y coth y, tanh(y)/y).
// x_cot_x has poles at s = (n pi)^2, n >= 1; tan_x_over_x at s = ((n + 1/2) pi)^2.
double x_cot_x(double s);
double tan_x_over_x(double s);

// A stretch of uniform guide of length L (m) for one mode, split into its even part (equal
// voltages at the two ends) and its odd part (opposite voltages). Its two-port admittance is
// [ye + yo, ye - yo; ye - yo, ye + yo] / 2 with ye = -j Y tan(beta L / 2) and
// yo = j Y cot(beta L / 2): both purely imaginary (a lossless stretch). Each is held as a ratio
// y = j numerator / denominator of two finite real numbers that never vanish together: yo has
// a pole at the cut-off (an ideal short in the limit) and at beta L = 2 pi n, ye at
// beta L = pi (2n + 1); a zero length gives ye = 0 and yo = infinite (denominator 0).
struct ImaginaryRatio {
  double numerator = 0.0;
  double denominator = 1.0;
};
struct StretchParts {
  ImaginaryRatio even;
  ImaginaryRatio odd;
};
StretchParts stretch_parts(double u_numerator, double beta2, double length_m);

// Overlap integral of main-line mode p (height b) with branch-region mode q of the wall case
// over the common aperture 0 <= y <= b (requires b <= t): the entry (p, q) of the coupling
// matrix of a step. Dimensionless; both indices 0-based. Where the two mode wavenumbers
// coincide, or nearly so, the integral is taken in a form without the 0/0 of the closed form
// (exactly sqrt(b/t) at coincidence).
double step_overlap(double b, double t, Wall wall, int p, int q);

}  // namespace velmor::physics
