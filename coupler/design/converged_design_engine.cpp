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

class ConvergedDesignEngine final : public DesignEngine {
 public:
  explicit ConvergedDesignEngine(int threads) : threads_(std::max(1, threads)) {}

  void hold_settings_for(const core::LineGeometry& start, Stage stage, std::span<const double> f_hz) override {
    if (stage == Stage::explore) {
      options_.fixed_counts = converged::counts_for_density(start, explore_density);
    } else {
      converged::AccuracyOptions accuracy;
      accuracy.tolerance = check_tolerance;
      accuracy.threads = threads_;
      options_.fixed_counts = converged::sweep_to_accuracy(start, f_hz, accuracy).counts;
    }
  }

  std::vector<core::PointResult> sweep(const core::LineGeometry& line, std::span<const double> f_hz) override {
    if (converged::check_input(line, options_) != converged::InputStatus::ok) return refused(f_hz);
    return converged::sweep(line, f_hz, options_, threads_);
  }

  CheckedSweep check(const core::LineGeometry& line, std::span<const double> f_hz) override {
    if (converged::check_input(line, converged::EngineOptions{}) != converged::InputStatus::ok)
      return {refused(f_hz), 1.0, false, "converged engine: geometry refused"};
    converged::AccuracyOptions accuracy;
    accuracy.tolerance = check_tolerance;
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
};

}  // namespace

std::unique_ptr<DesignEngine> make_converged_design_engine(int threads) {
  return std::make_unique<ConvergedDesignEngine>(threads);
}

}  // namespace velmor::design
