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

Chain operator*(const Chain& x, const Chain& y) {
  return {x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c, x.c * y.b + x.d * y.d};
}

Chain series(complex z) { return {1.0, z, 0.0, 1.0}; }

Chain line(const LineElement& e) {
  const double c = std::cos(e.theta), s = std::sin(e.theta);
  return {c, complex(0.0, e.z * s), complex(0.0, s / e.z), c};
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
// z tan(theta / 2)) or a magnetic wall (an open half, -z cot(theta / 2)).
TwoPort wall_case(std::span<const LineElement> branches, std::span<const LineElement> sections, bool electric) {
  Chain m;
  for (std::size_t j = 0; j < branches.size(); ++j) {
    const double half = branches[j].theta / 2.0;
    const double x = electric ? branches[j].z * std::tan(half) : -branches[j].z / std::tan(half);
    m = m * series(complex(0.0, x));
    if (j < sections.size()) m = m * line(sections[j]);
  }
  return scattering(m);
}

}  // namespace

core::PointResult equivalent_line_point(std::span<const LineElement> branches, std::span<const LineElement> sections) {
  const TwoPort e = wall_case(branches, sections, true);
  const TwoPort m = wall_case(branches, sections, false);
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
