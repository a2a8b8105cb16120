#include "coupler/engines/ideal_line.hpp"

#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "coupler/physics/constants.hpp"

namespace velmor::engines {
namespace {

using complex = std::complex<double>;

// Chain (ABCD) matrix of a two-port in normalised voltages and currents.
struct Chain {
  complex a{1.0}, b{0.0}, c{0.0}, d{1.0};
};

// x times the chain of a series reactance j r, {1, j r; 0, 1}. The products with the chain's
// ones and zeros are left out: they give the same values as the full product.
Chain then_series(const Chain& x, double r) {
  const auto times_j = [r](complex v) { return complex(-v.imag() * r, v.real() * r); };
  return {x.a, times_j(x.a) + x.b, x.c, times_j(x.c) + x.d};
}

// x times the chain of a line section, {c, j z s; j s / z, c}.
Chain then_line(const Chain& x, double z, double c, double s) {
  const auto times_j = [](complex v, double r) { return complex(-v.imag() * r, v.real() * r); };
  const double y = s / z, w = z * s;
  return {x.a * c + times_j(x.b, y), times_j(x.a, w) + x.b * c, x.c * c + times_j(x.d, y), times_j(x.c, w) + x.d * c};
}

// Reflections at both ends and the transmission of a reciprocal two-port between unit lines.
struct TwoPort {
  complex s11, s21, s22;
};

TwoPort scattering(const Chain& m) {
  const complex den = m.a + m.b + m.c + m.d;
  return {(m.a + m.b - m.c - m.d) / den, 2.0 / den, (-m.a + m.b - m.c + m.d) / den};
}

// The whole line with S1 as an electric wall (each branch a shorted half, series reactance
// z tan(theta / 2)) and as a magnetic wall (an open half, -z cot(theta / 2)), side by side: the
// two cases share every element's tangent, cosine and sine.
std::array<TwoPort, 2> wall_cases(std::span<const LineElement> branches, std::span<const LineElement> sections) {
  Chain e, m;
  for (std::size_t j = 0; j < branches.size(); ++j) {
    const double t = std::tan(branches[j].theta / 2.0);
    e = then_series(e, branches[j].z * t);
    m = then_series(m, -branches[j].z / t);
    if (j < sections.size()) {
      const double c = std::cos(sections[j].theta), s = std::sin(sections[j].theta);
      e = then_line(e, sections[j].z, c, s);
      m = then_line(m, sections[j].z, c, s);
    }
  }
  return {scattering(e), scattering(m)};
}

}  // namespace

core::PointResult equivalent_line_point(std::span<const LineElement> branches, std::span<const LineElement> sections) {
  const auto [e, m] = wall_cases(branches, sections);
  core::PointResult p;
  p.s1 = {(e.s11 + m.s11) / 2.0, (e.s11 - m.s11) / 2.0, (e.s21 + m.s21) / 2.0, (e.s21 - m.s21) / 2.0};
  p.s3 = {(e.s22 + m.s22) / 2.0, (e.s22 - m.s22) / 2.0};
  return p;
}

double te10_phase_constant(double a, double f_hz) {
  constexpr double c0 = physics::speed_of_light;
  const double k = 2.0 * std::numbers::pi * f_hz / c0;
  const double kc = std::numbers::pi / a;
  return k > kc ? std::sqrt(k * k - kc * kc) : 0.0;
}

std::vector<core::PointResult> equivalent_line_sweep(const core::LineGeometry& g, std::span<const double> f_hz) {
  const int n = g.branch_count();
  const double b0 = g.b.front();
  std::vector<core::PointResult> points;
  points.reserve(f_hz.size());
  std::vector<LineElement> branches(static_cast<std::size_t>(n));
  std::vector<LineElement> sections(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
  for (const double f : f_hz) {
    const double beta = te10_phase_constant(g.a, f);
    for (int j = 0; j < n; ++j) {
      const double mean_height = (g.b[j] + g.b[j + 1]) / 2.0;
      branches[j] = {g.h[j] / b0, beta * (2.0 * g.t - mean_height)};
    }
    for (int k = 1; k < n; ++k) sections[k - 1] = {g.b[k] / b0, beta * (g.l[k] + (g.h[k - 1] + g.h[k]) / 2.0)};
    core::PointResult p = equivalent_line_point(branches, sections);
    p.f_hz = f;
    p.port_wavelengths = g.l.front() * beta / (2.0 * std::numbers::pi);
    points.push_back(p);
  }
  return points;
}

}  // namespace velmor::engines
