// verify.svg: the magnitudes in dB of S11 ... S14 by both methods over each other (mode matching
// as lines, finite elements as circles), and below them the differences and the two methods'
// combined estimate on a logarithmic axis; on lossy walls, last, both methods' dissipated power.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "coupler/core/band.hpp"
#include "coupler/output/svg_canvas.hpp"
#include "coupler/verify/verify.hpp"

namespace velmor::verify {

namespace {

// The rectangles give left, top, right and bottom in canvas units. The plots end at 750 and the
// legends start at 770, and both canvas heights leave 60 units under the lowest panel, so a moved
// panel needs its height changed too.
constexpr double width = 960.0;
constexpr double height = 810.0;
constexpr double legend_left = 770.0;
constexpr output::Rect magnitude_area{90.0, 100.0, 750.0, 420.0};
constexpr output::Rect difference_area{90.0, 490.0, 750.0, 750.0};
// On lossy walls a third panel below: the power each method sees dissipated.
constexpr double lossy_height = 1110.0;
constexpr output::Rect dissipated_area{90.0, 810.0, 750.0, 1050.0};
constexpr double floor_db = -60.0;   // magnitudes below are drawn on the bottom of the axis
// Differences are raised to this before the logarithm is taken, so methods that agree exactly are
// drawn at -12 instead of minus infinity.
constexpr double floor_difference = 1e-12;

constexpr std::array<const char*, 4> colours = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728"};
constexpr std::array<const char*, 4> names = {"S11", "S12", "S13", "S14"};

// The inner maximum keeps log10 away from zero, the outer one holds the result at the axis bottom:
// a magnitude of 0.5 gives -6.02, while 1e-4 would give -80 and is drawn at -60.
double db(std::complex<double> s) { return std::max(floor_db, 20.0 * std::log10(std::max(std::abs(s), 1e-300))); }
double log_difference(double v) { return std::log10(std::max(v, floor_difference)); }

output::Series series(std::string name, std::string label, const char* colour) {
  output::Series s;
  s.name = std::move(name);
  s.label = std::move(label);
  s.colour = colour;
  return s;
}

// The finite elements' points: open circles beside the converged engine's line.
output::Series circles(std::string name, std::string label, const char* colour) {
  output::Series s = series(std::move(name), std::move(label), colour);
  s.line = false;
  s.marker_radius = 3.0;
  s.marker_fill = "none";
  return s;
}

}  // namespace

// Draws only the points both methods answered. The axis ranges are gathered first, because a panel
// needs its axes before any series can be placed in it.
std::string report_svg(const VerifyReport& r) {
  // These pointers refer into r.points, which stays unchanged while the plot is drawn.
  std::vector<const PointComparison*> shown;
  for (const PointComparison& c : r.points) {
    if (c.compared) shown.push_back(&c);
  }
  // Without a compared point the frequency axis falls back to 0 ... 1, so that the empty panels
  // still have a range.
  double f_lo = 0.0, f_hi = 1.0;
  if (!shown.empty()) {
    f_lo = shown.front()->f_hz * core::ghz_per_hz;
    f_hi = f_lo;
    for (const PointComparison* c : shown) {
      f_lo = std::min(f_lo, c->f_hz * core::ghz_per_hz);
      f_hi = std::max(f_hi, c->f_hz * core::ghz_per_hz);
    }
  }
  double db_lo = 0.0;
  // The limits start crossed over, so the first values pull them into place. With nothing to show
  // they stay at 1 and 1e-12, and the axis below becomes 0 ... 1 in decades.
  double d_lo = 1.0, d_hi = floor_difference;
  for (const PointComparison* c : shown) {
    for (std::size_t k = 0; k < 4; ++k) db_lo = std::min({db_lo, db(c->converged.s1[k]), db(c->fem.s1[k])});
    for (double v : {c->worst_difference, c->converged_estimate + c->fem_estimate}) {
      const double clamped = std::max(v, floor_difference);
      d_lo = std::min(d_lo, clamped);
      d_hi = std::max(d_hi, clamped);
    }
  }
  const output::Axis x = output::exact_axis(f_lo, f_hi, 8);
  const output::Axis magnitude_axis = output::rounded_axis(db_lo, 0.0, 6);
  // Widens the range to whole decades: differences from 3e-7 to 2e-5 give an axis from -7 to -4.
  // The upper end lies at least one decade above the lower, since equal values at a power of ten
  // would otherwise leave an axis of no length.
  const double decade_lo = std::floor(std::log10(d_lo));
  const output::Axis difference_axis{decade_lo, std::max(std::ceil(std::log10(d_hi)), decade_lo + 1.0), 1.0, true};

  const bool lossy = !r.walls.empty();
  output::SvgCanvas canvas(width, lossy ? lossy_height : height,
                           "Cross-check of " + (r.description.empty() ? std::string("the coupler") : r.description));
  canvas.text(0.5 * width, 28, "Cross-check of " + (r.description.empty() ? std::string("the coupler") : r.description),
              "font-size=\"16\" text-anchor=\"middle\"");
  // The verdict can name many frequencies: one line per clause, so that it stays on the page.
  std::vector<std::string> lines{"converged mode matching (lines), finite elements (circles): the two methods"};
  const std::string sentence = verdict(r);
  // Cuts the verdict at "; " and drops the separator. This relies on verdict() using a semicolon
  // between clauses and a comma inside its list of frequencies.
  for (std::size_t start = 0; start < sentence.size();) {
    const std::size_t end = sentence.find("; ", start);
    lines.push_back(sentence.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? sentence.size() : end + 2;
  }
  // Four lines are all that fit, at 46, 59, 72 and 85, above the first panel's top at 100. The
  // heading and the verdict's three possible clauses just fill them.
  for (std::size_t i = 0; i < lines.size() && i < 4; ++i) {
    canvas.text(0.5 * width, 46.0 + 13.0 * static_cast<double>(i), lines[i], "font-size=\"11\" text-anchor=\"middle\"");
  }

  const std::size_t magnitude = canvas.panel("magnitude", magnitude_area, x, magnitude_axis, "frequency (GHz)", "|S| (dB)");
  std::vector<output::Series> legend;
  // Both methods share a colour for the same parameter and differ in line against circle. The
  // series are drawn before they are moved into the legend, as a moved series has lost its points.
  for (std::size_t k = 0; k < 4; ++k) {
    const std::string label = std::string("|") + names[k] + "|";
    output::Series line = series(std::string(names[k]) + "_converged_dB", label + " converged", colours[k]);
    output::Series fem = circles(std::string(names[k]) + "_fem_dB", label + " finite elements", colours[k]);
    for (const PointComparison* c : shown) {
      const double f = c->f_hz * core::ghz_per_hz;
      line.x.push_back(f);
      line.y.push_back(db(c->converged.s1[k]));
      fem.x.push_back(f);
      fem.y.push_back(db(c->fem.s1[k]));
    }
    canvas.series(magnitude, line);
    canvas.series(magnitude, fem);
    legend.push_back(std::move(line));
    legend.push_back(std::move(fem));
  }
  canvas.legend(legend_left, magnitude_area.top + 10, legend);

  const std::size_t difference = canvas.panel("difference", difference_area, x, difference_axis, "frequency (GHz)",
                                              "difference of the methods in S");
  output::Series worst = series("difference", "largest difference", "#000000");
  output::Series estimate = series("combined_estimate", "combined estimate", "#7f7f7f");
  estimate.dash = "6 4";
  // Marks the points outside the combined estimate at the same height as the difference curve. It
  // stays empty when all compared points are within, but keeps its place in the legend.
  output::Series beyond = series("beyond_estimate", "beyond the estimate", "#d62728");
  beyond.line = false;
  beyond.marker_radius = 5.0;
  for (const PointComparison* c : shown) {
    const double f = c->f_hz * core::ghz_per_hz;
    worst.x.push_back(f);
    worst.y.push_back(log_difference(c->worst_difference));
    estimate.x.push_back(f);
    estimate.y.push_back(log_difference(c->converged_estimate + c->fem_estimate));
    if (!c->within) {
      beyond.x.push_back(f);
      beyond.y.push_back(log_difference(c->worst_difference));
    }
  }
  canvas.series(difference, worst);
  canvas.series(difference, estimate);
  canvas.series(difference, beyond);
  const output::Series difference_legend[] = {worst, estimate, beyond};
  canvas.legend(legend_left, difference_area.top + 10, difference_legend);

  if (lossy) {
    double most = 0.0;
    for (const PointComparison* c : shown) most = std::max({most, c->converged_dissipated, c->fem_dissipated});
    // If no point dissipates anything the axis ends at 1e-3, because a range from 0 to 0 could not
    // be scaled.
    const output::Axis power_axis = output::rounded_axis(0.0, most > 0.0 ? most : 1e-3, 6);
    const std::size_t power = canvas.panel("dissipated", dissipated_area, x, power_axis, "frequency (GHz)",
                                           "dissipated power 1 - sum |S1k|^2");
    output::Series line = series("dissipated_converged", "converged", "#1f77b4");
    output::Series fem = circles("dissipated_fem", "finite elements", "#1f77b4");
    for (const PointComparison* c : shown) {
      const double f = c->f_hz * core::ghz_per_hz;
      line.x.push_back(f);
      line.y.push_back(c->converged_dissipated);
      fem.x.push_back(f);
      fem.y.push_back(c->fem_dissipated);
    }
    canvas.series(power, line);
    canvas.series(power, fem);
    const output::Series power_legend[] = {line, fem};
    canvas.legend(legend_left, dissipated_area.top + 10, power_legend);
  }
  return canvas.document();
}

}  // namespace velmor::verify
