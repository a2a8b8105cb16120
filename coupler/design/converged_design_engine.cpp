#include "coupler/design/converged_design_engine.hpp"

#include <algorithm>
#include <cstdio>

#include "coupler/converged/converged.hpp"

namespace velmor::design {
namespace {

// A geometry the engine refuses (the optimiser never proposes one within its bounds) counts as a
// total mismatch at every frequency.
std::vector<core::PointResult> refused(std::span<const double> f_hz) {
  std::vector<core::PointResult> points(f_hz.size());
  for (std::size_t i = 0; i < f_hz.size(); ++i) {
    points[i].f_hz = f_hz[i];
    points[i].s1 = {1.0, 1.0, 0.0, 0.0};
  }
  return points;
}

std::string counts_text(const converged::ModeCounts& c) {
  char text[64];
  std::snprintf(text, sizeof text, "%d modes in the port guide, %d in the branch regions",
                c.section_modes.empty() ? 0 : c.section_modes.front(), c.branch_modes);
  return text;
}

// The difference accurate - fast at f, from its values at the held frequencies: linear between
// them, the end value beyond them (both analyses are smooth in frequency).
core::PointResult interpolated(const std::vector<double>& at, const std::vector<core::PointResult>& d, double f) {
  if (f <= at.front()) return d.front();
  if (f >= at.back()) return d.back();
  const std::size_t i = static_cast<std::size_t>(std::upper_bound(at.begin(), at.end(), f) - at.begin());
  const double w = (f - at[i - 1]) / (at[i] - at[i - 1]);
  core::PointResult r = d[i - 1];
  for (int k = 0; k < 4; ++k) r.s1[k] = (1.0 - w) * d[i - 1].s1[k] + w * d[i].s1[k];
  for (int k = 0; k < 2; ++k) r.s3[k] = (1.0 - w) * d[i - 1].s3[k] + w * d[i].s3[k];
  return r;
}

class ConvergedDesignEngine final : public DesignEngine {
 public:
  explicit ConvergedDesignEngine(int threads) : threads_(std::max(1, threads)) {}

  // Both stages sweep at the low density's counts of the held geometry. The finish adds the
  // difference between the converged and the fast results measured at the held geometry (an
  // output space mapping): the fast sweeps then agree with the converged engine there, and
  // nearly so in its neighbourhood, at the cost of the fast sweeps.
  void hold_settings_for(const core::LineGeometry& start, Stage stage, std::span<const double> f_hz) override {
    options_.fixed_counts = converged::counts_for_density(start, explore_density);
    correction_at_.clear();
    correction_.clear();
    if (stage == Stage::explore || f_hz.empty()) return;
    converged::AccuracyOptions accuracy;
    accuracy.tolerance = check_tolerance;
    accuracy.threads = threads_;
    const std::vector<core::PointResult> accurate = converged::sweep_to_accuracy(start, f_hz, accuracy).points;
    const std::vector<core::PointResult> fast = converged::sweep(start, f_hz, options_, threads_);
    std::vector<std::pair<double, core::PointResult>> d;
    for (std::size_t i = 0; i < f_hz.size(); ++i) {
      core::PointResult x = accurate[i];
      for (int k = 0; k < 4; ++k) x.s1[k] -= fast[i].s1[k];
      for (int k = 0; k < 2; ++k) x.s3[k] -= fast[i].s3[k];
      d.push_back({f_hz[i], x});
    }
    std::sort(d.begin(), d.end(), [](const auto& u, const auto& v) { return u.first < v.first; });
    for (const auto& [f, x] : d) {
      correction_at_.push_back(f);
      correction_.push_back(x);
    }
  }

  std::vector<core::PointResult> sweep(const core::LineGeometry& line, std::span<const double> f_hz) override {
    if (converged::check_input(line, options_) != converged::InputStatus::ok) return refused(f_hz);
    std::vector<core::PointResult> points = converged::sweep(line, f_hz, options_, threads_);
    if (correction_.empty()) return points;
    for (core::PointResult& p : points) {
      const core::PointResult d = interpolated(correction_at_, correction_, p.f_hz);
      for (int k = 0; k < 4; ++k) p.s1[k] += d.s1[k];
      for (int k = 0; k < 2; ++k) p.s3[k] += d.s3[k];
    }
    return points;
  }

  CheckedSweep check(const core::LineGeometry& line, std::span<const double> f_hz) override {
    if (converged::check_input(line, converged::EngineOptions{}) != converged::InputStatus::ok)
      return {refused(f_hz), 1.0, false, "converged engine: geometry refused"};
    converged::AccuracyOptions accuracy;
    accuracy.tolerance = check_tolerance;
    // A design's verdict rests on its check: room for the slow convergence of many branches
    // near a branch-mode cut-off.
    accuracy.max_density = 32.0;
    accuracy.threads = threads_;
    converged::ConvergedSweep r = converged::sweep_to_accuracy(line, f_hz, accuracy);
    char method[200];
    std::snprintf(method, sizeof method, "converged double-precision mode matching, tolerance %.0e on |S|, density %.3g (%s)",
                  check_tolerance, r.density, counts_text(r.counts).c_str());
    return {std::move(r.points), r.estimated_error, r.reached, method};
  }

 private:
  int threads_ = 1;
  converged::EngineOptions options_;
  std::vector<double> correction_at_;            // Hz, ascending
  std::vector<core::PointResult> correction_;    // converged - fast at the held geometry
};

}  // namespace

std::unique_ptr<DesignEngine> make_converged_design_engine(int threads) {
  return std::make_unique<ConvergedDesignEngine>(threads);
}

}  // namespace velmor::design
