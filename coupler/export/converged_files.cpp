/*
 * Writes the result of a finished converged analysis as a Touchstone file, a CSV table or an SVG
 * plot. The three public writers only read the outcome and share no state, so they can be called
 * in any order. The two tabular ones build their layout in converged_layout, so phase plane and
 * guide width are set in one place; the plot goes through engine_plot_data instead. The Touchstone
 * header also takes the method, mode counts and error estimate from analysis_comments.
 */
#include "coupler/export/converged_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "coupler/core/band.hpp"
#include "coupler/export/svg_plot.hpp"
#include "coupler/output/number_text.hpp"

namespace velmor::exports {
namespace {

std::string number(double v) { return output::shortest(v); }

// The points, each with its own estimate.
const std::vector<core::PointResult>& estimated_points(const ConvergedOutcome& o) { return o.sweep.points; }

// Puts a space before each number, the first included, so a caller's label can end in "=" with no
// blank: {0.01, 0.02} gives " 0.01 0.02", and an empty list adds nothing.
std::string values(const std::vector<double>& v) {
  std::string text;
  for (double x : v) {
    text += ' ';
    text += number(x);
  }
  return text;
}

std::string counts_text(const core::Sweep& s) {
  std::string text;
  for (int m : s.section_modes) {
    text += ' ';
    text += std::to_string(m);
  }
  return text;
}

std::string density_text(double density) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", density);
  return text;
}

// The analysis in comment lines.
std::vector<std::string> analysis_comments(const ConvergedOutcome& o) {
  const core::Sweep& s = o.sweep;
  std::vector<std::string> c;
  // An empty section_modes is what marks a sweep by another engine; density and mode counts are
  // then not read.
  if (s.section_modes.empty()) {
    // Another engine than the converged one (velmor --engine): it names its own method.
    c.push_back("Computed by: " + s.method);
  } else {
    c.push_back("Converged analysis (double precision mode matching of the whole line), mode density " +
                density_text(s.density) + " times the legacy rule");
    c.push_back("  modes per line section (port 1 to port 3):" + counts_text(s) +
                "; in every branch region: " + std::to_string(s.branch_modes));
  }
  c.push_back("estimated error of |S|: " + estimate_text(s.estimated_error));
  // Added only when the target was missed, so a file without this line comes from a sweep whose
  // `reached` flag was set.
  if (!s.reached) c.push_back("the requested tolerance was NOT reached within the density cap");
  if (o.wall_loss) c.push_back(loss_summary(*o.wall_loss, s.points));
  return c;
}

output::SParameterLayout converged_layout(const ConvergedOutcome& o, TouchstoneFormat format,
                                          const output::ReferencePlane& plane) {
  output::SParameterLayout layout;
  layout.format = format;
  layout.plane = plane;
  layout.guide.a_m = o.geometry.a;
  // The flag follows the presence of a wall-loss model, not the size of the losses found.
  layout.dissipation = o.wall_loss.has_value();
  return layout;
}

}  // namespace

void write_converged_touchstone(std::ostream& out, const ConvergedOutcome& o, std::string_view description_path,
                                TouchstoneFormat format, const output::ReferencePlane& plane) {
  const core::Geometry& g = o.geometry;
  std::vector<std::string> c;
  // Adjacent string literals are joined here, so VELMOR_VERSION has to be a macro that expands to
  // a string literal.
  c.push_back("VELMOR " VELMOR_VERSION ": E-plane branch-guide coupler, converged analysis");
  c.push_back("Description: " + std::string(description_path));
  c.push_back("Geometry as written, lengths in metres (one quarter of the E-plane section, from the port inwards):");
  c.push_back("  N = " + std::to_string(g.branch_count) + " branch guides, a = " + number(g.a) + ", t = " + number(g.t));
  c.push_back("  b =" + values(g.b));
  c.push_back("  l =" + values(g.l));
  c.push_back("  h =" + values(g.h));
  c.push_back("Band: " + number(o.band.start_hz / core::hz_per_ghz) + " to " + number(o.band.stop_hz / core::hz_per_ghz) +
              " GHz in steps of " + number(o.band.step_hz / core::hz_per_ghz) + " GHz, " +
              std::to_string(o.sweep.points.size()) + " points, every one computed");
  for (std::string& line : analysis_comments(o)) c.push_back(std::move(line));
  output::TouchstoneWriter writer(out, converged_layout(o, format, plane));
  writer.header(c);
  for (const core::PointResult& p : estimated_points(o)) writer.point(p);
}

void write_converged_csv(std::ostream& out, const ConvergedOutcome& o, const output::ReferencePlane& plane) {
  // The layout needs a format and this function takes none, so magnitude and angle are fixed here.
  output::CsvWriter writer(out, converged_layout(o, TouchstoneFormat::magnitude_angle, plane));
  writer.header();
  for (const core::PointResult& p : estimated_points(o)) writer.point(p, p.computed ? "computed" : "not_computed");
}

void write_converged_plot(std::ostream& out, const ConvergedOutcome& o, std::string_view description_path,
                          const output::ReferencePlane& plane) {
  output::PortGuide guide;
  guide.a_m = o.geometry.a;
  // engine_plot_data leaves description_path and subtitle unset, so both are filled in below.
  PlotData data = engine_plot_data(o.sweep.points, plane, guide);
  data.description_path = std::string(description_path);
  const core::Geometry& g = o.geometry;
  char subtitle[160];
  std::snprintf(subtitle, sizeof subtitle, "%d branch guides, a = %.6g mm, t = %.6g mm; %zu points, converged analysis",
                g.branch_count, g.a * 1e3, g.t * 1e3, o.sweep.points.size());
  data.subtitle = subtitle;
  if (o.wall_loss) {
    // The start values lie far beyond any real loss in dB, so the first computed point replaces
    // both.
    double least = 1e300, most = -1e300;
    for (const core::PointResult& p : o.sweep.points) {
      if (!p.computed) continue;
      const core::PointResult at = core::at_port_ends(p);  // between the ports, their sections' loss included
      // The powers of s1[2] and s1[3] are added before the logarithm, so the split between the two
      // does not count as loss. Squared magnitudes of 0.50 and 0.49 sum to 0.99 and give about
      // 0.044 dB.
      const double db = -10.0 * std::log10(std::norm(at.s1[2]) + std::norm(at.s1[3]));
      least = std::min(least, db);
      most = std::max(most, db);
    }
    char loss[96];
    std::snprintf(loss, sizeof loss, "; lossy walls: insertion loss %.3f to %.3f dB", least, most);
    data.subtitle += loss;
  }
  out << s_parameter_plot(data);
}

}  // namespace velmor::exports
