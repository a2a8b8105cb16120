#pragma once
// The analysis a design is optimised and checked with: a fast sweep at settings held fixed while
// the optimiser runs (so that the objective is a smooth function of the dimensions), and a
// check at the accuracy the report quotes.

#include <span>
#include <string>
#include <vector>

#include "coupler/core/line_geometry.hpp"
#include "coupler/core/point_result.hpp"

namespace velmor::design {

struct CheckedSweep {
  std::vector<core::PointResult> points;  // in the order of the frequencies asked for
  double estimated_error = 0.0;  // largest estimated error in |S| over the sweep (0: exact model)
  bool reached = true;           // false: the engine could not reach its tolerance
  std::string method;            // how the points were computed, one line for the report
};

// The settings a sweep is held at: low and fast while the optimiser explores; while it finishes,
// fast sweeps brought to the accuracy of the check near the held geometry (the converged engine
// adds the difference between itself at 1e-4 and the fast sweep there).
enum class Stage { explore, finish };

class DesignEngine {
 public:
  virtual ~DesignEngine() = default;
  // Fixes the settings the fast sweeps use (mode counts, ...) for geometries near this one, to
  // be swept at about these frequencies (Hz); called before each optimisation, never during it.
  virtual void hold_settings_for(const core::LineGeometry& start, Stage stage, std::span<const double> f_hz) = 0;
  // S-parameters at f_hz (Hz, above the port guide's cut-off) with the held settings.
  virtual std::vector<core::PointResult> sweep(const core::LineGeometry& line, std::span<const double> f_hz) = 0;
  // The check of a finished design.
  virtual CheckedSweep check(const core::LineGeometry& line, std::span<const double> f_hz) = 0;
};

// The ideal transmission-line model (equivalent_line_sweep) as an engine: no settings, exact.
class EquivalentLineEngine final : public DesignEngine {
 public:
  void hold_settings_for(const core::LineGeometry&, Stage, std::span<const double>) override {}
  std::vector<core::PointResult> sweep(const core::LineGeometry& line, std::span<const double> f_hz) override;
  CheckedSweep check(const core::LineGeometry& line, std::span<const double> f_hz) override;
};

}  // namespace velmor::design
