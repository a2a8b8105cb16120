#include <algorithm>
#include <exception>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include "coupler/verify/verify.hpp"

namespace velmor::verify {

std::vector<double> verify_frequencies(std::span<const double> sweep_hz, int points) {
  const std::size_t n = sweep_hz.size();
  if (points <= 0 || static_cast<std::size_t>(points) >= n) return {sweep_hz.begin(), sweep_hz.end()};
  if (points == 1) return {sweep_hz[n / 2]};
  std::vector<double> chosen;
  for (int i = 0; i < points; ++i) {
    const auto k = static_cast<std::size_t>(std::lround(double(i) * double(n - 1) / double(points - 1)));
    if (chosen.empty() || chosen.back() != sweep_hz[k]) chosen.push_back(sweep_hz[k]);
  }
  return chosen;
}

namespace {

double phase_difference_deg(std::complex<double> a, std::complex<double> b) {
  // arg(a / b) without forming the quotient of two tiny values
  return std::arg(a * std::conj(b)) * 180.0 / std::numbers::pi;
}

void compare(PointComparison& c) {
  const auto& s = c.converged.s1;
  const auto& q = c.fem.s1;
  double worst = 0.0;
  for (std::size_t k = 0; k < 4; ++k) {
    c.magnitude_difference[k] = std::abs(s[k]) - std::abs(q[k]);
    worst = std::max(worst, std::abs(c.magnitude_difference[k]));
  }
  c.phase13_difference_deg = phase_difference_deg(s[2], q[2]);
  c.phase14_difference_deg = phase_difference_deg(s[3], q[3]);
  const double to_rad = std::numbers::pi / 180.0;
  worst = std::max(worst, std::min(std::abs(s[2]), std::abs(q[2])) * std::abs(c.phase13_difference_deg) * to_rad);
  worst = std::max(worst, std::min(std::abs(s[3]), std::abs(q[3])) * std::abs(c.phase14_difference_deg) * to_rad);
  c.worst_difference = worst;
  c.compared = true;
  c.within = worst <= c.converged_estimate + c.fem_estimate;
}

}  // namespace

VerifyReport run_verify(const core::Geometry& geometry, std::span<const double> frequencies_hz,
                        const ConvergedEvaluator& converged, const VerifyOptions& options, std::string description) {
  VerifyReport report;
  report.description = std::move(description);
  report.geometry = geometry;
  report.fem_density_fine = options.fem_fine.mesh.density;
  report.fem_density_coarse = options.fem_coarse.mesh.density;
  report.points.resize(frequencies_hz.size());
  for (std::size_t i = 0; i < frequencies_hz.size(); ++i) report.points[i].f_hz = frequencies_hz[i];

  const fem::FemCoupler fine(geometry, options.fem_fine);
  const fem::FemCoupler coarse(geometry, options.fem_coarse);

  // One point per task, handed out by a counter: the points differ in cost (the converged engine
  // may refine more at some), so a static split would leave threads idle.
  std::atomic<std::size_t> next{0};
  std::atomic<int> unknowns{0};
  auto work = [&] {
    for (std::size_t i = next++; i < report.points.size(); i = next++) {
      PointComparison& c = report.points[i];
      // An exception must not escape a worker thread: it becomes the note of its point.
      ConvergedPoint cp;
      try {
        cp = converged(c.f_hz);
      } catch (const std::exception& e) {
        cp.error = e.what();
      } catch (...) {
        cp.error = "failed";
      }
      const fem::FemPoint fp = fine.point(c.f_hz);
      const fem::FemPoint cq = coarse.point(c.f_hz);
      c.converged = cp.result;
      c.converged_estimate = cp.estimated_error;
      c.fem = fp.result;
      if (!cp.error.empty()) {
        c.note = "converged engine: " + cp.error;
      } else if (!cp.result.computed) {
        c.note = "converged engine interpolated this point";
      } else if (!fp.ok() || !cq.ok()) {
        c.note = "finite elements: " + (fp.ok() ? cq.error : fp.error);
      } else {
        for (std::size_t k = 0; k < 4; ++k) c.fem_estimate = std::max(c.fem_estimate, std::abs(fp.result.s1[k] - cq.result.s1[k]));
        compare(c);
      }
      int seen = unknowns.load();
      while (fp.unknowns > seen && !unknowns.compare_exchange_weak(seen, fp.unknowns)) {
      }
    }
  };
  unsigned threads = options.threads > 0 ? static_cast<unsigned>(options.threads) : std::max(1u, std::thread::hardware_concurrency());
  threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(1, report.points.size())));
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }
  report.fem_unknowns = unknowns.load();

  report.agree = !report.points.empty() && fine.ok();
  for (const PointComparison& c : report.points) {
    if (!c.compared || !c.within) report.agree = false;
    if (!c.compared) continue;
    if (c.worst_difference >= report.worst_difference) {
      report.worst_difference = c.worst_difference;
      report.worst_f_hz = c.f_hz;
    }
    for (double d : c.magnitude_difference) report.worst_magnitude_difference = std::max(report.worst_magnitude_difference, std::abs(d));
    report.worst_phase_difference_deg =
        std::max({report.worst_phase_difference_deg, std::abs(c.phase13_difference_deg), std::abs(c.phase14_difference_deg)});
  }
  return report;
}

}  // namespace velmor::verify
