#pragma once
// Takes the reported points of a run into the exported files: the Touchstone and CSV rows go to
// their streams as the points arrive, and the points are kept for the plot, which needs them all.
// The observer is created before the run and outlives it; it allocates only when the sweep starts.

#include <cstddef>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "coupler/driver/point_report.hpp"
#include "coupler/export/export_point.hpp"
#include "coupler/export/sweep_summary.hpp"
#include "coupler/export/touchstone_file.hpp"

namespace velmor::exports {

struct ExportStreams {
  std::ostream* touchstone = nullptr;  // Touchstone 1.1 rows, if set
  TouchstoneFormat touchstone_format = TouchstoneFormat::magnitude_angle;
  output::ReferencePlane plane;        // of the Touchstone and CSV phases
  std::ostream* csv = nullptr;         // CSV rows, if set
  bool keep_points = false;            // keep the points for a plot
};

// Most points kept for a plot; a longer sweep leaves the plot out (and says so).
inline constexpr long long MAX_PLOT_POINTS = 200000;

class ExportObserver final : public PointObserver {
 public:
  ExportObserver(const ExportStreams& streams, std::string description_path);

  // Copies the description and the plan, writes the file headers and sizes the storage of the
  // plot's points for the whole sweep.
  void on_sweep_start(const CouplerDescription& d, const ModeCounts& counts, const SweepPlan& plan) override;
  void on_point(const ReportedPoint& point) override;

  bool sweep_started() const { return sweep_started_; }
  const SweepSummary& summary() const { return summary_; }
  long long points_reported() const { return points_reported_; }
  // Whether every reported point is among the kept ones.
  bool kept_all_points() const { return keep_ && static_cast<long long>(kept_.size()) == points_reported_; }
  std::span<const ExportPoint> kept_points() const { return kept_; }
  const std::string& description_path() const { return description_path_; }

 private:
  ExportStreams streams_;
  std::string description_path_;
  SweepSummary summary_{};
  bool sweep_started_ = false;
  bool keep_ = false;
  long long points_reported_ = 0;
  std::vector<ExportPoint> kept_;
  std::optional<output::TouchstoneWriter> touchstone_;
  std::optional<output::CsvWriter> csv_;
};

}  // namespace velmor::exports
