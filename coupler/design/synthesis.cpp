#include "coupler/design/synthesis.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "coupler/design/ideal_line.hpp"
#include "coupler/design/minimax.hpp"
#include "coupler/physics/constants.hpp"

namespace velmor::design {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double speed_of_light = physics::speed_of_light;  // m/s
constexpr double loss_cap_db = 200.0;
constexpr double db_per_shortfall = 10.0;  // dB of return loss or isolation per unit shortfall

double loss_db(std::complex<double> s) {
  const double m = std::abs(s);
  return m > 0.0 ? std::min(-20.0 * std::log10(m), loss_cap_db) : loss_cap_db;
}

// The quarter unfolded onto the whole line: branch j of the line is branch min(j, N - 1 - j) of
// the quarter, section k (1 ... N - 1) is quarter section min(k, N - k).
void unfold(const Prototype& p, double theta, std::vector<LineElement>& branches, std::vector<LineElement>& sections) {
  const int n = p.branch_count;
  branches.clear();
  sections.clear();
  for (int j = 0; j < n; ++j) branches.push_back({p.branch_z[std::min(j, n - 1 - j)], theta});
  for (int k = 1; k < n; ++k) sections.push_back({p.section_z[std::min(k, n - k) - 1], theta});
}

std::vector<double> electrical_sample(double w, int count) {
  std::vector<double> theta;
  for (int i = 0; i < count; ++i)
    theta.push_back(pi / 2.0 * (1.0 - w + 2.0 * w * i / (count > 1 ? count - 1 : 1)));
  return theta;
}

// A symmetric start for N >= 3 branches: the main line at the port's impedance and binomially
// graded branches, scaled until the centre-frequency coupling reaches the target.
Prototype graded_start(const Requirements& targets, int n) {
  Prototype p;
  p.branch_count = n;
  const int widths = (n + 1) / 2;
  std::vector<double> weight(widths);
  double c = 1.0;
  for (int j = 0; j < widths; ++j) {
    weight[j] = c;
    c = c * (n - 1 - j) / (j + 1);
  }
  const double peak = weight.back();
  for (double& x : weight) x /= peak;
  p.section_z.assign(n / 2, 1.0);
  p.branch_z = weight;
  const double target = std::pow(10.0, -targets.coupling_db / 20.0);
  auto centre_coupling = [&](double scale) {
    for (int j = 0; j < widths; ++j) p.branch_z[j] = scale * weight[j];
    return std::abs(prototype_point(p, pi / 2.0).s1[3]);
  };
  // |S14| at the centre grows from 0 with the scale, up to full coupling and back: the first
  // crossing of the target, found by small steps and then bisection.
  double lo = 0.0, hi = 0.0;
  for (double step = 0.01; hi < 4.0; hi += step) {
    if (centre_coupling(hi + step) >= target) {
      lo = hi;
      hi += step;
      break;
    }
  }
  for (int i = 0; i < 50; ++i) {
    const double mid = (lo + hi) / 2.0;
    (centre_coupling(mid) < target ? lo : hi) = mid;
  }
  for (int j = 0; j < widths; ++j) p.branch_z[j] = lo * weight[j];
  return p;
}

}  // namespace

core::PointResult prototype_point(const Prototype& p, double theta) {
  std::vector<LineElement> branches, sections;
  unfold(p, theta, branches, sections);
  return equivalent_line_point(branches, sections);
}

Prototype two_branch_prototype(double coupling_db) {
  const double k = std::pow(10.0, -coupling_db / 20.0);
  const double r = std::sqrt(1.0 - k * k);
  return {2, {k / r}, {1.0 / r}};
}

std::vector<double> normalised_shortfalls(const Requirements& targets, const std::vector<core::PointResult>& points) {
  std::vector<double> v;
  v.reserve(points.size() * 3);
  for (const core::PointResult& p : points) {
    v.push_back((targets.return_loss_db - loss_db(p.s1[0])) / db_per_shortfall);
    v.push_back((targets.isolation_db - loss_db(p.s1[1])) / db_per_shortfall);
    v.push_back((std::fabs(loss_db(p.s1[3]) - targets.coupling_db) - targets.balance_db) / targets.balance_db);
    if (std::isfinite(targets.insertion_loss_db)) {
      // A tenth of a dB of insertion loss weighs as a dB of return loss: the loss requirement
      // is set in tenths of a dB.
      v.push_back((insertion_loss_db(p) - targets.insertion_loss_db) / (0.1 * db_per_shortfall));
    }
  }
  return v;
}

Prototype synthesise_prototype(const Requirements& targets, int n, double w, double branch_z_max, double section_z_max) {
  Prototype start = n == 2 ? two_branch_prototype(targets.coupling_db) : graded_start(targets, n);
  if (n == 1) start = {1, {1.0}, {}};
  const int widths = (n + 1) / 2;
  std::vector<double> x(start.branch_z);
  x.insert(x.end(), start.section_z.begin(), start.section_z.end());
  // From a hundredth of the port line's impedance: below that no guide is machined.
  std::vector<double> lower(x.size(), 0.01), upper(x.size(), std::max(section_z_max, 0.02));
  for (int j = 0; j < widths; ++j) upper[j] = std::max(branch_z_max, 0.02);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::clamp(x[i], lower[i], upper[i]);

  auto as_prototype = [&](std::span<const double> y) {
    return Prototype{n, std::vector<double>(y.begin(), y.begin() + widths), std::vector<double>(y.begin() + widths, y.end())};
  };
  // The band is widened step by step from a narrow one, each step starting from the last
  // optimum: wide-band minimax from a centre-frequency start falls into poor local optima.
  const int steps = 4;
  for (int step = 1; step <= steps; ++step) {
    const std::vector<double> theta = electrical_sample(w * step / steps, 4 * n + 9);
    // The line's elements and points kept between evaluations: thousands of evaluations of a
    // few microseconds each would otherwise spend much of their time in the allocator.
    std::vector<LineElement> branches, sections;
    std::vector<core::PointResult> points;
    const ShortfallFunction shortfalls = [&](std::span<const double> y) {
      const Prototype p = as_prototype(y);
      points.clear();
      for (const double th : theta) {
        unfold(p, th, branches, sections);
        points.push_back(equivalent_line_point(branches, sections));
      }
      return normalised_shortfalls(targets, points);
    };
    MinimaxOptions options;
    options.max_evaluations = 1500;
    options.initial_step = 0.02;
    x = minimise_worst(shortfalls, x, lower, upper, options).x;
  }
  return as_prototype(x);
}

double centre_phase_constant(const DesignFrame& f) {
  return (te10_phase_constant(f.a, f.f1_hz) + te10_phase_constant(f.a, f.f2_hz)) / 2.0;
}

double electrical_half_bandwidth(const DesignFrame& f) {
  const double b1 = te10_phase_constant(f.a, f.f1_hz), b2 = te10_phase_constant(f.a, f.f2_hz);
  return (b2 - b1) / (b2 + b1);
}

double tallest_single_mode_height(const DesignFrame& f) {
  const double k = 2.0 * f.f2_hz / speed_of_light;
  return 1.0 / std::sqrt(k * k - 1.0 / (f.a * f.a));
}

core::Geometry prototype_geometry(const Prototype& p, const DesignFrame& frame) {
  const double beta = centre_phase_constant(frame);
  const double quarter = pi / (2.0 * beta);
  const double mf = frame.min_feature;
  core::Geometry g;
  g.branch_count = p.branch_count;
  g.a = frame.a;
  g.b.push_back(frame.b1);
  g.l.push_back(2.0 * pi / beta);
  for (const double z : p.section_z) g.b.push_back(std::max(z * frame.b1, mf));
  for (const double z : p.branch_z) g.h.push_back(std::max(z * frame.b1, mf));
  for (int k = 1; k < g.section_count(); ++k) {
    const double right = k < g.width_count() ? g.h[k] : g.h[k - 1];  // even N: the centre section
    g.l.push_back(std::max(quarter - (g.h[k - 1] + right) / 2.0, mf));
  }
  double mean = 0.0, tallest = 0.0;
  for (const double b : g.b) {
    mean += b / g.b.size();
    tallest = std::max(tallest, b);
  }
  g.t = std::max((quarter + mean) / 2.0, tallest + mf / 2.0);
  return g;
}

}  // namespace velmor::design
