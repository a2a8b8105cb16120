#pragma once
// The S-parameter plot of a run as an SVG document, drawn on the output layer's canvas: the
// magnitudes in dB of S11 ... S14 against frequency in one panel, the phases of S13 and S14 in a
// second, with a title naming the description and, for the legacy engine, the avoided band
// around the singular frequency shaded where it falls inside the plotted range. Every trace is
// one or more <polyline> elements carrying data-trace="<name>", with one vertex per point.

#include <array>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "coupler/core/point_result.hpp"
#include "coupler/export/export_point.hpp"
#include "coupler/export/sweep_summary.hpp"
#include "coupler/output/reference_plane.hpp"
#include "coupler/output/svg_canvas.hpp"

namespace velmor::exports {

// One point as the plot draws it, in double precision.
struct PlotPoint {
  double f_ghz = 0.0;
  std::array<double, 4> db{};   // 20 log10 |S1k|
  std::array<double, 4> deg{};  // arg S1k, degrees, at the plot's phase reference
  bool interpolated = false;
};

struct AvoidedBand {
  double singular_ghz = 0.0;
  double half_width_ghz = 0.0;
};

struct PlotData {
  std::string description_path;  // the title
  std::string subtitle;          // the coupler and the sweep
  std::vector<PlotPoint> points;
  long long expected_points = 0;  // fewer points than this: the plot says the run ended early
  std::optional<AvoidedBand> avoided;
  std::string phase_reference;  // a line under the panels saying where the phases refer to
};

// The document.
std::string s_parameter_plot(const PlotData& data);

// The dB axis: from the smallest to the largest value of the four traces, but no lower than
// `depth` dB below the largest, so that one very small magnitude (or a zero one) does not
// squash the others.
output::Axis decibel_axis(std::span<const PlotPoint> points, double depth = 80.0);

// The plot of a legacy run's reported points.
void write_svg_plot(std::ostream& out, const SweepSummary& summary, std::string_view description_path,
                    std::span<const ExportPoint> points);

// The plot of points of any engine in double precision, phases at the plane given.
PlotData engine_plot_data(std::span<const core::PointResult> points, const output::ReferencePlane& plane,
                          const output::PortGuide& guide);

}  // namespace velmor::exports
