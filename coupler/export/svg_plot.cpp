/*
 * Draws the S-parameter plot as SVG text, with magnitudes above and phases below on the same
 * frequency range. Two sources feed it: write_svg_plot converts the points of a legacy sweep, and
 * engine_plot_data converts the results of an engine. Both fill a PlotData, which s_parameter_plot
 * turns into the picture, so a change to the drawing reaches both. After engine_plot_data the
 * caller still has to set the description path and subtitle.
 */
#include "coupler/export/svg_plot.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "coupler/core/band.hpp"
#include "coupler/output/sparameter_files.hpp"
#include "coupler/output/svg_canvas.hpp"

namespace velmor::exports {
namespace {

using output::Axis;
using output::Rect;
using output::Series;

constexpr double WIDTH = 960.0;
constexpr double HEIGHT = 790.0;
constexpr double PLOT_LEFT = 84.0;
constexpr double PLOT_RIGHT = 752.0;
constexpr double LEGEND_LEFT = 776.0;
constexpr Rect MAGNITUDE_AREA{PLOT_LEFT, 84.0, PLOT_RIGHT, 414.0};
constexpr Rect PHASE_AREA{PLOT_LEFT, 480.0, PLOT_RIGHT, 720.0};
constexpr std::size_t MARKED_POINTS = 60;  // up to this many points, every vertex gets a marker
constexpr const char* BAND_FILL = "#f2c14e";

// Ties a curve's name, label and colour to its index k, which picks the entry of PlotPoint::db or
// PlotPoint::deg.
struct Trace {
  const char* name;   // data-trace attribute
  const char* label;  // legend
  const char* colour;
  std::size_t k;      // S1k, 0 ... 3
};

constexpr std::array<Trace, 4> MAGNITUDE_TRACES = {{
    {"S11_dB", "|S11| return loss", "#1f77b4", 0},
    {"S12_dB", "|S12| isolation", "#ff7f0e", 1},
    {"S13_dB", "|S13| insertion loss", "#2ca02c", 2},
    {"S14_dB", "|S14| coupling", "#d62728", 3},
}};
constexpr std::array<Trace, 2> PHASE_TRACES = {{
    {"S13_deg", "phase of S13", "#2ca02c", 2},
    {"S14_deg", "phase of S14", "#d62728", 3},
}};

}  // namespace

// Non-finite values are passed over, as a single infinity would spoil the range. The floor is
// `depth` below the top: with values from -120 to -3 dB and a depth of 80, the range handed on is
// -83 to -3.
Axis decibel_axis(std::span<const PlotPoint> points, double depth) {
  double top = -std::numeric_limits<double>::infinity();
  double bottom = std::numeric_limits<double>::infinity();
  for (const PlotPoint& p : points) {
    for (double db : p.db) {
      if (!std::isfinite(db)) continue;
      top = std::max(top, db);
      bottom = std::min(bottom, db);
    }
  }
  // `top` is still infinite only when no finite value was found, so an empty sweep gets a plain
  // default range.
  if (!std::isfinite(top)) return output::rounded_axis(-1.0, 0.0, 6);
  return output::rounded_axis(std::max(bottom, top - depth), top, 6);
}

namespace {

// Builds one series per kind, with x, y and hollow filled in step so that index i is the same
// point in the three. `phase` picks degrees over decibels and also sets `wraps`.
template <std::size_t N>
std::vector<Series> traces(const std::array<Trace, N>& kinds, const PlotData& data, bool phase) {
  std::vector<Series> out;
  const bool marked = data.points.size() <= MARKED_POINTS;
  for (const Trace& t : kinds) {
    Series s;
    s.name = t.name;
    s.label = t.label;
    s.colour = t.colour;
    s.wraps = phase;
    s.markers = marked;
    for (const PlotPoint& p : data.points) {
      s.x.push_back(p.f_ghz);
      s.y.push_back(phase ? p.deg[t.k] : p.db[t.k]);
      s.hollow.push_back(p.interpolated);
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::string band_text(const AvoidedBand& band) {
  char around[96];
  // For example, a centre of 10.25 and a half width of 0.0125, both in GHz, read as 10.25 GHz and
  // 12.5 MHz.
  std::snprintf(around, sizeof around, "%.5g GHz \xC2\xB1 %.3g MHz", band.singular_ghz, band.half_width_ghz * 1e3);
  return around;
}

}  // namespace

std::string s_parameter_plot(const PlotData& data) {
  const auto& pts = data.points;
  double f_lo = pts.empty() ? 0.0 : pts.front().f_ghz;
  double f_hi = pts.empty() ? 1.0 : pts.back().f_ghz;
  // The points may run downwards in frequency; the axis needs its lower end first.
  if (f_lo > f_hi) std::swap(f_lo, f_hi);
  const Axis x = output::exact_axis(f_lo, f_hi, 8);
  output::SvgCanvas canvas(WIDTH, HEIGHT, "S-parameters of " + data.description_path);
  canvas.text(PLOT_LEFT, 30.0, "VELMOR: " + data.description_path, "font-size=\"17\" font-weight=\"bold\"");
  canvas.text(PLOT_LEFT, 52.0, data.subtitle, "fill=\"#444444\"");
  if (static_cast<long long>(pts.size()) < data.expected_points) {
    canvas.text(PLOT_LEFT, 70.0,
                "the run ended early: " + std::to_string(pts.size()) + " of " + std::to_string(data.expected_points) +
                    " points",
                "fill=\"#b00020\"");
  }
  // The later band, series and y_axis calls address the panels by these returned numbers, so the
  // panels must be made first.
  const std::size_t magnitude =
      canvas.panel("magnitude", MAGNITUDE_AREA, x, decibel_axis(pts), "", "magnitude (dB)");
  const std::size_t phase =
      canvas.panel("phase", PHASE_AREA, x, Axis{-180.0, 180.0, 90.0}, "frequency (GHz)", "phase (degrees)");
  // The band counts as shown only if it overlaps the axis: on an axis from 10 to 12 GHz, a band of
  // 12.5 GHz plus or minus 0.2 starts at 12.3 and is left out.
  const bool band_shown = data.avoided && data.avoided->singular_ghz - data.avoided->half_width_ghz < x.hi &&
                          data.avoided->singular_ghz + data.avoided->half_width_ghz > x.lo;
  if (band_shown) {
    for (std::size_t panel : {magnitude, phase}) {
      canvas.band(panel, data.avoided->singular_ghz - data.avoided->half_width_ghz,
                  data.avoided->singular_ghz + data.avoided->half_width_ghz, "avoided-band", BAND_FILL);
    }
  }
  // Magnitudes far below the others are drawn on the axis bottom, and the plot says so.
  const Axis& db_axis = canvas.y_axis(magnitude);
  // Tests against the rounded axis end, not the depth limit, since a value between the two still
  // lies inside the axis.
  const bool clipped = std::any_of(pts.begin(), pts.end(), [&](const PlotPoint& p) {
    return std::any_of(p.db.begin(), p.db.end(), [&](double v) { return v < db_axis.lo; });
  });
  if (clipped) {
    canvas.text(PLOT_LEFT + 6.0, MAGNITUDE_AREA.bottom - 6.0,
                "values below " + output::tick_label(db_axis.lo, db_axis.step) + " drawn on the axis",
                "font-size=\"11\" fill=\"#666666\"");
  }
  const std::vector<Series> magnitudes = traces(MAGNITUDE_TRACES, data, false);
  const std::vector<Series> phases = traces(PHASE_TRACES, data, true);
  for (const Series& s : magnitudes) canvas.series(magnitude, s);
  for (const Series& s : phases) canvas.series(phase, s);
  if (!data.phase_reference.empty()) {
    canvas.text(PLOT_LEFT, PHASE_AREA.bottom + 64.0, data.phase_reference, "font-size=\"11\" fill=\"#444444\"");
  }
  // Interpolated points are told apart by their markers, which only a short sweep has.
  const bool marked_interpolated = pts.size() <= MARKED_POINTS &&
                                   std::any_of(pts.begin(), pts.end(), [](const PlotPoint& p) { return p.interpolated; });
  for (const auto& [area, entries] : {std::pair{MAGNITUDE_AREA, &magnitudes}, std::pair{PHASE_AREA, &phases}}) {
    // The returned y places the band entry below the entries of the curves.
    double y = canvas.legend(LEGEND_LEFT, area.top + 12.0, *entries);
    if (!band_shown) continue;
    y = canvas.legend_band(LEGEND_LEFT, y + 14.0, BAND_FILL, "avoided band");
    canvas.text(LEGEND_LEFT + 31.0, y, band_text(*data.avoided), "font-size=\"11\"");
    if (marked_interpolated) canvas.text(LEGEND_LEFT + 31.0, y + 24.0, "\xE2\x97\x8B interpolated point", "font-size=\"11\"");
  }
  return canvas.document();
}

void write_svg_plot(std::ostream& out, const SweepSummary& summary, std::string_view description_path,
                    std::span<const ExportPoint> points) {
  PlotData data;
  data.description_path = std::string(description_path);
  const CouplerDescription& d = summary.description;
  char geometry[128];
  std::snprintf(geometry, sizeof geometry, "%d branch guides, a = %.6g mm, t = %.6g mm", d.branch_count,
                double(d.a) * 1e3, double(d.t) * 1e3);
  char band[128] = "no points";
  if (points.size() == 1) {
    std::snprintf(band, sizeof band, "1 point, at %.6g GHz", double(points.front().f_ghz));
  } else if (points.size() > 1) {
    std::snprintf(band, sizeof band, "%zu points from %.6g to %.6g GHz", points.size(), double(points.front().f_ghz),
                  double(points.back().f_ghz));
  }
  data.subtitle = std::string(geometry) + "; " + band;
  for (const ExportPoint& e : points) {
    PlotPoint p;
    p.f_ghz = e.f_ghz;
    for (std::size_t k = 0; k < 4; ++k) {
      p.db[k] = e.magnitudes_db[k];
      p.deg[k] = e.phases[k];
    }
    p.interpolated = e.interpolated;
    data.points.push_back(p);
  }
  // The count comes from the plan, not from the points, which is how a run cut short gets its
  // notice in the plot.
  data.expected_points = reported_point_count(summary.plan);
  // With a tolerance of zero, no band is drawn or listed in the legend.
  if (summary.plan.band_tolerance > 0.0f) {
    data.avoided = AvoidedBand{double(summary.plan.fs) / core::hz_per_ghz, double(summary.plan.band_tolerance) / core::hz_per_ghz};
  }
  data.phase_reference =
      "phases referred to the outer ends of the port sections; ports: 1 input, 2 isolated, 3 through, 4 coupled";
  out << s_parameter_plot(data);
}

PlotData engine_plot_data(std::span<const core::PointResult> points, const output::ReferencePlane& plane,
                          const output::PortGuide& guide) {
  PlotData data;
  for (const core::PointResult& r : points) {
    const output::Matrix4 m = output::referred_matrix(r, plane, guide);
    PlotPoint p;
    p.f_ghz = r.f_hz / core::hz_per_ghz;
    for (std::size_t k = 0; k < 4; ++k) {
      // Row 0 of the referred matrix holds S11 to S14, in the same order as the index k of the
      // traces.
      p.db[k] = output::decibels(std::abs(m[0][k]));
      p.deg[k] = output::degrees(m[0][k]);
    }
    // A point that was not computed takes the hollow marker of the interpolated ones.
    p.interpolated = !r.computed;
    data.points.push_back(p);
  }
  // Set to the number of points at hand, so the notice of an early end does not appear for an
  // engine's sweep.
  data.expected_points = static_cast<long long>(points.size());
  std::string where = output::reference_plane_text(plane);
  where = "phases: " + where.substr(where.find(':') + 2);
  data.phase_reference = where + "; ports: 1 input, 2 isolated, 3 through, 4 coupled";
  return data;
}

}  // namespace velmor::exports
