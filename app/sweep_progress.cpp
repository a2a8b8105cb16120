#include "app/sweep_progress.hpp"

#include <string>

namespace velmor::app {

void SweepProgress::on_sweep_start(const CouplerDescription&, const ModeCounts&, const SweepPlan& plan) {
  const auto points = static_cast<std::uint64_t>(plan.point_count < 1 ? 1 : plan.point_count);
  line_.reset();
  line_ = std::make_unique<progress::ProgressLine>(terminal_, points, "points", progress::ProgressLine::Clock{}, 1.0,
                                                   display_);
}

void SweepProgress::on_rung(int rung, std::size_t points) {
  line_.reset();  // blanks the line of the step before
  const auto now = std::chrono::steady_clock::now();
  if (rung <= 1) started_ = now;
  // Silent for the first second of the whole run, not of every step.
  const double running_s = std::chrono::duration<double>(now - started_).count();
  const double silent_s = running_s >= 1.0 ? 0.0 : 1.0 - running_s;
  line_ = std::make_unique<progress::ProgressLine>(
      terminal_, points, "points at step " + std::to_string(rung) + " of the mode counts", progress::ProgressLine::Clock{},
      silent_s, display_);
}

}  // namespace velmor::app
