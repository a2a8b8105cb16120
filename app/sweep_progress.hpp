#pragma once
// Progress of a long sweep (the legacy run's reported points, the converged run's points at every
// step of its mode counts): a line redrawn on a terminal, nothing for a sweep shorter than a
// second; off a terminal a message every ten seconds of a longer one.

#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>

#include "coupler/driver/point_report.hpp"
#include "coupler/progress/progress_line.hpp"

namespace velmor::app {

class SweepProgress final : public PointObserver {
 public:
  explicit SweepProgress(std::ostream& terminal,
                         progress::ProgressLine::Display display = progress::ProgressLine::Display::terminal_line)
      : terminal_(terminal), display_(display) {}

  // The legacy run.
  void on_sweep_start(const CouplerDescription&, const ModeCounts&, const SweepPlan& plan) override;
  void on_point(const ReportedPoint&) override { advance(); }

  // The converged run: a step of its ladder of mode counts begins, a point is done (from any
  // worker).
  void on_rung(int rung, std::size_t points);
  void advance() {
    if (line_) line_->advance();
  }
  // Blanks the line (before the run writes more to the terminal).
  void finish() { line_.reset(); }

 private:
  std::ostream& terminal_;
  progress::ProgressLine::Display display_;
  std::unique_ptr<progress::ProgressLine> line_;
  std::chrono::steady_clock::time_point started_{};  // the first step of a converged run
};

}  // namespace velmor::app
