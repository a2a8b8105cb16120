#include "coupler/physics/guide_modes.hpp"

#include <cmath>

namespace velmor::physics {

double free_space_wavenumber(double f_hz, const Constants& k) { return 2.0 * k.pi * f_hz / k.c; }

double cutoff_wavenumber_squared(double a, double h, double nu, const Constants& k) {
  const double kx = k.pi / a;
  const double ky = nu * k.pi / h;
  return kx * kx + ky * ky;
}

double beta_squared(double f_hz, double a, double h, double nu, const Constants& k) {
  const double k0 = free_space_wavenumber(f_hz, k);
  return k0 * k0 - cutoff_wavenumber_squared(a, h, nu, k);
}

std::complex<double> propagation_constant(double beta2) {
  return beta2 >= 0.0 ? std::complex<double>(std::sqrt(beta2), 0.0)
                      : std::complex<double>(0.0, std::sqrt(-beta2));
}

double cutoff_frequency(double a, double h, double nu, const Constants& k) {
  return k.c * std::sqrt(cutoff_wavenumber_squared(a, h, nu, k)) / (2.0 * k.pi);
}

double admittance_numerator(double f_hz, double a, double h, double nu, double beta2, const Constants& k) {
  const double omega = 2.0 * k.pi * f_hz;
  const double x = 1.0 / (a * a);
  const double kk = (nu / h) * (nu / h);
  return (x * beta2 / (omega * k.mu0) + kk * omega * k.eps0) / (x + kk);
}

std::complex<double> modal_admittance(double f_hz, double a, double h, double nu, const Constants& k) {
  const double beta2 = beta_squared(f_hz, a, h, nu, k);
  return admittance_numerator(f_hz, a, h, nu, beta2, k) / propagation_constant(beta2);
}

namespace {

// Below this |s| the leading terms of the series are exact to rounding (the first term left
// out is of order s^4 < 1e-16).
constexpr double series_limit = 1e-4;

}  // namespace

HalfAnglePair half_angle_pair(double s) {
  if (std::abs(s) < series_limit) {
    // cos x = 1 - s/2 + s^2/24 - s^3/720, sin(x)/x = 1 - s/6 + s^2/120 - s^3/5040; for s < 0
    // the same series divided by cosh y = 1 - s/2 + ... would differ from them only in the
    // scale, which the ratio does not see, so one pair serves both signs.
    return {1.0 - s / 2.0 + s * s / 24.0 - s * s * s / 720.0, 1.0 - s / 6.0 + s * s / 120.0 - s * s * s / 5040.0};
  }
  if (s > 0.0) {
    const double x = std::sqrt(s);
    return {std::cos(x), std::sin(x) / x};
  }
  const double y = std::sqrt(-s);
  return {1.0, std::tanh(y) / y};
}

double x_cot_x(double s) {
  const HalfAnglePair p = half_angle_pair(s);
  return p.cos_part / p.sin_part;
}

double tan_x_over_x(double s) {
  const HalfAnglePair p = half_angle_pair(s);
  return p.sin_part / p.cos_part;
}

StretchParts stretch_parts(double u_numerator, double beta2, double length_m) {
  const double s = beta2 * length_m * length_m / 4.0;
  const HalfAnglePair p = half_angle_pair(s);
  StretchParts parts;
  // ye = -j Y tan x = j (-(L/2) U sin_part) / cos_part
  parts.even = {-(length_m / 2.0) * u_numerator * p.sin_part, p.cos_part};
  // yo = j Y cot x = j (2 U cos_part) / (L beta^2 sin_part): the pole of the TM part at the
  // cut-off and the short of a zero length both appear as a zero denominator.
  parts.odd = {2.0 * u_numerator * p.cos_part, length_m * beta2 * p.sin_part};
  return parts;
}

double step_overlap(double b, double t, Wall wall, int p, int q) {
  const double pi = 3.14159265358979323846;
  const double nu = region_order(wall, q);
  const double k = p * pi / b;
  const double kappa = nu * pi / t;
  const double eps_p = p == 0 ? 1.0 : 2.0;
  const double eps_q = (wall == Wall::electric && q == 0) ? 1.0 : 2.0;
  const double norm = std::sqrt(eps_p * eps_q / (b * t));
  const double d = (k - kappa) * b;
  if (std::abs(d) < 0.5) {
    // Near coincidence: the integral of cos(k y) cos(kappa y) as (b/2)(sinc((k-kappa)b) +
    // sinc((k+kappa)b)), which is b/2 (or b when both orders are zero) at coincidence.
    auto sinc = [](double u) { return std::abs(u) < 1e-4 ? 1.0 - u * u / 6.0 : std::sin(u) / u; };
    return norm * 0.5 * b * (sinc(d) + sinc((k + kappa) * b));
  }
  // sin(k b) = 0 and cos(k b) = (-1)^p leave (-1)^(p+1) kappa sin(kappa b) / (k^2 - kappa^2).
  const double sign = (p % 2 == 0) ? -1.0 : 1.0;
  return norm * sign * kappa * std::sin(kappa * b) / ((k - kappa) * (k + kappa));
}

}  // namespace velmor::physics
