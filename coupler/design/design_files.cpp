/*
 * Turns a finished design into five texts and writes them to one folder. The report, Touchstone
 * and SVG functions build their strings from the request and the outcome alone: the report takes
 * its band figures from o.performance, while the other two go through the points of o.checked.
 * write_design_files creates the folder, makes the two descriptions, which can fail, then the
 * other three texts, and hands all five to output::write_files in one call. Lengths are held in
 * metres and frequencies in Hz, and are converted to mm and GHz only where they are printed or
 * plotted.
 */
#include "coupler/design/design_files.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <vector>

#include "coupler/description/legacy_text.hpp"
#include "coupler/description/named_description.hpp"
#include "coupler/design/carried_requirements.hpp"
#include "coupler/design/synthesis.hpp"
#include "coupler/drawing/line_dimensions.hpp"
#include "coupler/output/file_set.hpp"
#include "coupler/output/sparameter_files.hpp"
#include "coupler/output/svg_canvas.hpp"
#include "coupler/physics/conductor.hpp"

namespace velmor::design {
namespace {

constexpr double mm_per_m = 1e3;
constexpr double ghz_per_hz = 1e-9;

// The singular frequency of the branch regions, Hz: the cut-off of their lowest magnetic-wall
// mode, c sqrt((1/2a)^2 + (1/4t)^2), where the legacy engine interpolates instead of computing.
double singular_frequency_hz(const core::Geometry& g) {
  // Both terms are in 1/m, so a and t must be in metres. For a = 20 mm and t = 10 mm each is 25,
  // the root is 35.36 and the result about 10.6 GHz.
  return speed_of_light * std::sqrt(std::pow(1.0 / (2.0 * g.a), 2) + std::pow(1.0 / (4.0 * g.t), 2));
}

// A value with a fixed count of decimals, trailing zeros dropped (one digit kept after the point).
std::string trimmed(double v, int decimals) {
  // With two decimals 12.50 becomes 12.5 and 8.00 becomes 8.0; a tiny negative value ends as 0.0.
  // Pass at least one decimal: the loop stops at the point, and without one it would eat the zeros
  // of a whole number.
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  std::string s = text;
  while (s.size() > 2 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
  if (s == "-0.0") s = "0.0";
  return s;
}

// The arguments go through C varargs, so a std::string must be passed as c_str(). Text beyond 511
// characters is cut off, which is why long or open-ended strings are better appended with + than
// formatted.
std::string format(const char* fmt, auto... args) {
  char text[512];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

// The floor of 1e-12 turns a zero amplitude into -240 dB instead of minus infinity, so that
// differences of two levels stay finite. A NaN still passes through.
double db(std::complex<double> s) { return 20.0 * std::log10(std::max(std::abs(s), 1e-12)); }

// Multiplying by the conjugate subtracts the phases and wraps the result in one step: 170 and -100
// degrees give -90, not 270. An exact -180 is moved to 180, so the range is (-180, 180].
double phase_difference_deg(const core::PointResult& p) {
  double d = std::arg(p.s1[2] * std::conj(p.s1[3])) * 180.0 / std::numbers::pi;
  if (d <= -180.0) d += 360.0;
  return d;
}

}  // namespace

std::string design_report_text(const DesignRequest& r, const DesignOutcome& o) {
  const DesignFrame& f = r.frame;
  const Requirements& s = r.targets;
  const core::Geometry& g = o.geometry;
  const BandPerformance& p = o.performance;
  std::string t;
  t += format("velmor design: %d-branch E-plane branch-guide coupler\n\n", r.branch_count);
  t += "Requirements\n";
  t += format("  coupling target:     %.2f dB +- %.2f dB  (-20 log10 |S14|)\n", s.coupling_db, s.balance_db);
  t += format("  return loss limit:   >= %.2f dB\n", s.return_loss_db);
  t += format("  isolation limit:     >= %.2f dB\n", s.isolation_db);
  // An infinite limit stands for a requirement that was not set, so the line is left out.
  if (std::isfinite(s.insertion_loss_db))
    t += format("  insertion loss:      <= %.3f dB  (-10 log10(|S13|^2 + |S14|^2))\n", s.insertion_loss_db);
  if (r.wall_loss) t += "  walls:               " + physics::wall_loss_text(*r.wall_loss) + "\n";
  t += format("  band:                %.4f ... %.4f GHz\n", f.f1_hz * ghz_per_hz, f.f2_hz * ghz_per_hz);
  t += format("  port guide:          %.4f x %.4f mm (a x b1)\n", f.a * mm_per_m, f.b1 * mm_per_m);
  t += format("  min feature:         %.4f mm\n", f.min_feature * mm_per_m);
  if (r.margin_db > 0.0) t += format("  margin:              %.2f dB on every requirement at every point of the band\n", r.margin_db);
  if (o.yield)
    t += format("  yield:               at least %.1f %% under normal errors of sigma %.4f mm on every machined dimension\n",
                100.0 * o.yield->target, o.yield->sigma_m * mm_per_m);
  t += "\n";

  t += "Dimensions (mm): one quarter of the E-plane section, from the port inwards\n";
  t += format("  a  = %10.4f    width of every guide\n", g.a * mm_per_m);
  t += format("  t  = %10.4f    outer broad wall of a main guide to the plane between the guides\n", g.t * mm_per_m);
  for (int k = 0; k < g.section_count(); ++k) {
    // The order of the tests matters: k == 0 is named the port section even when it is also the
    // last one. The last section is otherwise the centre section for an even branch count, or one
    // side of the centre branch for an odd count.
    const char* role = k == 0 ? "port section" : (k + 1 == g.section_count() && g.branch_count % 2 == 0)
                                                     ? "centre section, whole length"
                                                     : (k + 1 == g.section_count() ? "each side of the centre branch" : "");
    t += format("  b%d = %10.4f    l%d = %10.4f    %s\n", k + 1, g.b[k] * mm_per_m, k + 1, g.l[k] * mm_per_m, role);
  }
  for (int j = 0; j < g.width_count(); ++j) {
    const char* role = (j + 1 == g.width_count() && g.branch_count % 2 == 1) ? "centre branch, whole width" : "";
    t += format("  h%d = %10.4f    %s\n", j + 1, g.h[j] * mm_per_m, role);
  }
  // t reaches only to the plane between the guides, so the wall is twice the gap: t = 10 mm and b
  // = 8.5 mm leave 3 mm. The second loop starts at 1 because l[0] is the port section and
  // separates no branches; with a single section branch_wall keeps its starting value and must not
  // be printed.
  double wall = 1e9, branch_wall = 1e9;
  for (const double b : g.b) wall = std::min(wall, 2.0 * (g.t - b));
  for (int k = 1; k < g.section_count(); ++k) branch_wall = std::min(branch_wall, g.l[k]);
  t += format("  thinnest wall between the main guides 2 (t - b): %.4f mm", wall * mm_per_m);
  if (g.section_count() > 1) t += format("; between neighbouring branches: %.4f mm", branch_wall * mm_per_m);
  t += "\n\n";
  t += drawing::line_dimensions_text(g) + "\n";

  t += "Performance over the band\n";
  t += format("  computed by:         %s\n", o.checked.method.c_str());
  t += format("  estimated error:     %.1e in |S|%s\n", o.checked.estimated_error,
              o.checked.reached ? "" : " (the tolerance was NOT reached)");
  t += format("  points in the band:  %zu\n", band_points(o, f).size());
  t += format("  worst return loss:   %.2f dB\n", p.worst_return_loss_db);
  t += format("  worst isolation:     %.2f dB\n", p.worst_isolation_db);
  // Also shown without a limit when the walls are lossy, since the loss is then a result worth
  // reading.
  if (r.wall_loss || std::isfinite(s.insertion_loss_db))
    t += format("  insertion loss:      %.3f dB at most\n", p.worst_insertion_loss_db);
  t += format("  coupling:            %.2f ... %.2f dB\n", p.coupling_min_db, p.coupling_max_db);
  t += format("  coupling ripple:     %.2f dB\n", p.coupling_max_db - p.coupling_min_db);
  t += format("  through (S13):       %.2f ... %.2f dB\n", p.through_min_db, p.through_max_db);
  t += format("  amplitude imbalance: %.2f dB at most\n", p.max_imbalance_db);
  t += format("  phase S13 - S14:     %.2f ... %.2f degrees\n\n", p.phase_difference_min_deg, p.phase_difference_max_deg);

  if (o.meets()) {
    t += format("Result: meets the requirements (worst margin %.2f dB)\n", p.worst_margin_db);
  } else {
    t += "Result: does NOT meet the requirements\n";
    for (const Shortfall& x : o.shortfalls) t += "  " + x.target + ": " + x.statement + "\n";
  }
  // The yield lines and the bounds below follow either verdict: a design that meets its targets
  // can still sit at a bound.
  if (o.yield) {
    t += "  estimated " + o.yield->yield_line + (o.yield->reached() ? "" : ", below the yield asked") + "\n";
    t += "  (margins tried, with their yields: " + o.yield->margins_tried + ")\n";
  }
  for (const std::string& b : o.binding) t += "  at its bound: " + b + "\n";
  t += "\nFiles\n";
  t += format("  vlmdat.dat sweeps %s ... %s GHz in steps of %s GHz; its port sections l1 are one guide\n"
              "  wavelength at the band centre (%.4f mm), the phase reference of its results\n",
              trimmed(o.sweep.start_hz * ghz_per_hz, 2).c_str(), trimmed(o.sweep.stop_hz * ghz_per_hz, 2).c_str(),
              trimmed(o.sweep.step_hz * ghz_per_hz, 2).c_str(), g.l[0] * mm_per_m);
  // The legacy engine does not compute the points near the cut-off of the lowest magnetic-wall
  // mode of the branch regions; it interpolates across them.
  const double fs = singular_frequency_hz(g);
  // The band is tested first in the text below, so a frequency lying in both the band and the
  // sweep is reported as inside the band.
  const bool in_sweep = fs >= o.sweep.start_hz && fs <= o.sweep.stop_hz;
  const bool in_band = fs >= f.f1_hz && fs <= f.f2_hz;
  t += format("  singular frequency c sqrt((1/2a)^2 + (1/4t)^2) = %.4f GHz: %s\n", fs * ghz_per_hz,
              in_band    ? "inside the band; a bare run interpolates its results around it"
              : in_sweep ? "inside the sweep, outside the band; a bare run interpolates its results around it"
                         : "outside the sweep");
  // The legacy rule: nint(10 b1 / a) modes in the port guide, every guide in proportion to its
  // height; a cell's two sides share one 15 x 15 block.
  const int port_modes = static_cast<int>(10.0 * g.b[0] / g.a + 0.5);
  // Adding 0.5 and truncating rounds these positive values to the nearest count. For a = 20, b1 =
  // 10 and t = 12 mm the port guide gets 5 modes and the branch regions 5 / 10 * 12 = 6; a section
  // with b = 8 mm gets 4. A port guide that rounds to no modes fails the test as well.
  bool fits = port_modes >= 1 && port_modes <= 15;
  std::vector<int> modes;
  for (const double b : g.b) modes.push_back(static_cast<int>(b * port_modes / g.b[0] + 0.5));
  const int branch_modes = static_cast<int>(port_modes / g.b[0] * g.t + 0.5);
  fits = fits && branch_modes <= 15;
  // Neighbouring sections are the two sides of one cell, so their counts add: 5 and 4 take 9 of
  // the 15.
  for (std::size_t k = 0; k + 1 < modes.size(); ++k) fits = fits && modes[k] + modes[k + 1] <= 15;
  // Around a centre branch the last section lies on both sides, so its count is taken twice.
  if (g.branch_count % 2 == 1) fits = fits && 2 * modes.back() <= 15;
  t += format("  a bare run keeps %d modes in the port guide and %d in the branch regions%s\n", port_modes, branch_modes,
              fits ? "" : ": MORE than the legacy engine's 15 x 15 blocks hold");
  t += "  design.toml: the same design and sweep as a named description\n";
  t += "  design.s4p, design.svg: the checked sweep; the Touchstone file names its phase reference\n";
  t += format("  optimisation: %d fast sweeps over a sample of %d frequencies in the band\n", o.evaluations,
              o.sample_points);
  return t;
}

// Needs no folder or file: the writer works on a string stream. The layout carries the guide width
// and the chosen plane to the writer, and the points go out in the order of the check, after the
// header.
std::string design_touchstone_text(const DesignRequest& r, const DesignOutcome& o, const output::ReferencePlane& plane) {
  std::ostringstream out;
  output::SParameterLayout layout;
  layout.plane = plane;
  layout.guide.a_m = o.geometry.a;
  output::TouchstoneWriter writer(out, layout);
  const std::vector<std::string> comments = {
      format("velmor design: %d-branch E-plane branch-guide coupler, %.2f dB", r.branch_count, r.targets.coupling_db),
      "computed by: " + o.checked.method};
  writer.header(comments);
  for (const core::PointResult& p : o.checked.points) writer.point(p);
  return out.str();
}

namespace {

// f and values must have the same length and order, since they are paired by index.
output::Series trace(const char* name, const char* label, const char* colour, const std::vector<double>& f,
                     const std::vector<double>& values) {
  output::Series s;
  s.name = name;
  s.label = label;
  s.colour = colour;
  s.x = f;
  s.y = values;
  return s;
}

}  // namespace

std::string design_svg_text(const DesignRequest& r, const DesignOutcome& o) {
  const double width = 900, height = 780, left = 80, right = 820;
  const std::vector<core::PointResult>& pts = o.checked.points;
  // One entry is added to each vector per checked point, which keeps every curve aligned with f.
  std::vector<double> f, s11, s12, s13, s14, imbalance, phase;
  for (const core::PointResult& p : pts) {
    f.push_back(p.f_hz * ghz_per_hz);
    s11.push_back(db(p.s1[0]));
    s12.push_back(db(p.s1[1]));
    s13.push_back(db(p.s1[2]));
    s14.push_back(db(p.s1[3]));
    imbalance.push_back(db(p.s1[2]) - db(p.s1[3]));
    phase.push_back(phase_difference_deg(p));
  }
  const Requirements& targets = r.targets;
  const double f1 = r.frame.f1_hz * ghz_per_hz, f2 = r.frame.f2_hz * ghz_per_hz;
  // The axis covers the sweep and the band together, or the band alone when there are no points.
  // Taking front and back as the extremes relies on the points being in ascending frequency.
  const double fmin = f.empty() ? f1 : std::min(f.front(), f1), fmax = f.empty() ? f2 : std::max(f.back(), f2);
  const output::Axis x = output::exact_axis(fmin, fmax, 8);

  output::SvgCanvas canvas(width, height, format("velmor design: %d-branch coupler", r.branch_count));
  canvas.text(width / 2, 24,
              format("%d-branch coupler, %.2f dB \u00b1 %.2f dB, RL and isolation \u2265 %.1f / %.1f dB, %.3f\u2013%.3f GHz",
                     r.branch_count, targets.coupling_db, targets.balance_db, targets.return_loss_db, targets.isolation_db,
                     f1, f2),
              "text-anchor=\"middle\" font-size=\"14\"");
  canvas.text(width / 2, 42, o.checked.method, "text-anchor=\"middle\" font-size=\"11\" fill=\"#555\"");

  // Panel 1: magnitudes against the targets.
  const double floor_db = -std::ceil((std::max(targets.return_loss_db, targets.isolation_db) + 20.0) / 10.0) * 10.0;
  // The bottom of the scale lies at least 20 dB below the stricter limit, rounded outwards to a
  // multiple of 10: limits of 25 and 33 dB give 53, hence -60 dB.
  const std::size_t magnitudes = canvas.panel("magnitudes", {left, 60, right, 380}, x,
                                              output::Axis{floor_db, 0.0, output::tick_step(-floor_db, 8)},
                                              "frequency (GHz)", "|S1k| (dB)");
  // Levels are negative where the targets are positive, so 3 dB +- 0.5 dB shades -3.5 to -2.5 dB.
  canvas.area_fill(magnitudes, f1, f2, -targets.coupling_db - targets.balance_db, -targets.coupling_db + targets.balance_db,
                   "#2a7");
  canvas.hline(magnitudes, -targets.coupling_db, f1, f2, "#2a7", "6 4", "coupling");
  canvas.hline(magnitudes, -targets.return_loss_db, f1, f2, "#c33", "6 4", "return loss");
  // Equal limits would put two lines and their names on top of each other, so one is drawn.
  if (targets.isolation_db != targets.return_loss_db) {
    canvas.hline(magnitudes, -targets.isolation_db, f1, f2, "#83c", "6 4", "isolation");
  }
  for (const double fe : {f1, f2}) canvas.vline(magnitudes, fe, "#555", "2 3", "band edge");
  // Where the legacy engine interpolates (the cut-off of the lowest magnetic-wall branch-region mode).
  const double fs_ghz = singular_frequency_hz(o.geometry) * ghz_per_hz;
  if (fs_ghz > fmin && fs_ghz < fmax) {
    canvas.vline(magnitudes, fs_ghz, "#999", "8 3 2 3", "singular frequency");
    // The text is placed in canvas units, unlike vline, which takes GHz, so the axis mapping is
    // repeated here. On an axis from 8 to 12 GHz, 9 GHz falls at 80 + 0.25 * 740 = 265. It has to
    // follow the left and right given to the panel.
    const double at = left + (fs_ghz - x.lo) / (x.hi - x.lo) * (right - left);
    canvas.text(at + 4, 374, "fs", "font-size=\"11\" fill=\"#777\"");
  }
  const output::Series traces[] = {trace("S11", "S11 return loss", "#c33", f, s11),
                                   trace("S12", "S12 isolation", "#83c", f, s12),
                                   trace("S13", "S13 through", "#26c", f, s13),
                                   trace("S14", "S14 coupled", "#2a7", f, s14)};
  for (const output::Series& t : traces) canvas.series(magnitudes, t);
  // Each trace gets a legend call of its own to fix the spacing at 180 units: 90, 270, 450 and
  // 630.
  for (int i = 0; i < 4; ++i) canvas.legend(left + 10 + i * 180, 438, std::span<const output::Series>(&traces[i], 1));
  canvas.text(left + 10, 458,
              "dashed: targets and limits; shaded: coupling tolerance; dotted: band edges; fs: where a bare run interpolates",
              "font-size=\"11\" fill=\"#555\"");

  // Panel 2: imbalance (left scale) and phase difference (right scale).
  double imax = targets.balance_db;
  for (const double v : imbalance) {
    if (std::isfinite(v)) imax = std::max(imax, std::fabs(v));
  }
  // The scale starts from the balance tolerance and grows with the worst imbalance, but stops at
  // 20 dB so that one point with almost no output in an arm does not flatten the rest.
  imax = std::min(imax, 20.0);
  const double istep = output::tick_step(2.0 * imax, 6);
  // Rounded up to a whole step so that the symmetric axis ends on ticks: with a step of 0.5, 1.3
  // dB becomes 1.5.
  imax = std::ceil(imax / istep) * istep;
  double pmin = 1e9, pmax = -1e9;
  for (const double v : phase) {
    if (!std::isfinite(v)) continue;
    pmin = std::min(pmin, v);
    pmax = std::max(pmax, v);
  }
  // Without a finite phase the starting values are still crossed; 90 degrees then gives the axis a
  // place to be.
  if (!(pmax >= pmin)) pmin = pmax = 90.0;
  // A span of at least 4 degrees keeps the step positive for a constant phase.
  const double pstep = output::tick_step(std::max(pmax - pmin, 4.0), 6);
  const std::size_t balance = canvas.panel("balance", {left, 500, right, 710}, x, output::Axis{-imax, imax, istep},
                                           "frequency (GHz)", "amplitude imbalance |S13| - |S14| (dB)");
  // The 1e-9 lifts a maximum lying exactly on a tick to the next one, so the axis has height even
  // when pmin equals pmax: at 90 degrees with a step of 1 it runs from 90 to 91.
  const std::size_t phases = canvas.right_axis(
      balance, "phase", output::Axis{std::floor(pmin / pstep) * pstep, std::ceil(pmax / pstep + 1e-9) * pstep, pstep},
      "phase S13 - S14 (degrees)", "#c60");
  for (const double fe : {f1, f2}) canvas.vline(balance, fe, "#555", "2 3", "band edge");
  canvas.series(balance, trace("imbalance", "amplitude imbalance", "#26c", f, imbalance));
  // Drawn on the handle of the right axis, not on balance, or the degrees would be read on the dB
  // scale.
  canvas.series(phases, trace("phase difference", "phase difference", "#c60", f, phase));
  canvas.text(left + 10, 768, "blue: amplitude imbalance (left scale); orange: phase difference (right scale)",
              "font-size=\"11\" fill=\"#555\"");
  return canvas.document();
}

// Every text is complete before the first file is written, so a design that a description cannot
// hold leaves the existing files alone; the folder may already have been created by then.
core::Status write_design_files(const std::filesystem::path& folder, const DesignRequest& r, const DesignOutcome& o,
                                const output::ReferencePlane& plane) {
  // A description that cannot hold the design keeps its reader's code and item, with what it was for.
  const auto cannot_hold = [](const char* what, const core::Error& e) {
    return core::Error{e.code, std::string(what) + e.message, e.item, 0};
  };
  // With an error_code the failure comes back as a status instead of an exception. A folder that
  // already exists is no error.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return core::Error{core::ErrorCode::io_failure, "cannot create the folder " + folder.string() + ": " + ec.message(),
                       folder.string(), 0};
  const description::Expected<std::string> description = description::legacy_description_text(o.geometry, o.sweep);
  if (!description) return cannot_hold("the legacy description cannot hold the design: ", description.error());
  description::Expected<std::string> named = description::named_description_text(o.geometry, o.sweep);
  if (!named) return cannot_hold("the named description cannot hold the design: ", named.error());
  const description::Expected<std::string> required = description::requirements_table_text(carried_requirements(r));
  if (!required) return cannot_hold("the named description cannot hold the requirements: ", required.error());
  // The requirements table is appended to the named description, so design.toml carries the
  // targets beside the dimensions and the sweep.
  named = *named + *required;
  const std::pair<const char*, std::string> files[] = {{legacy_description_name, *description},
                                                      {named_description_name, *named},
                                                      {report_name, design_report_text(r, o)},
                                                      {touchstone_name, design_touchstone_text(r, o, plane)},
                                                      {plot_name, design_svg_text(r, o)}};
  // All five or none: a full disk must not leave a runnable description beside an empty report.
  std::vector<output::FileText> set;
  for (const auto& [name, text] : files) set.push_back({name, (folder / name).string(), text});
  return output::write_files(set);
}

}  // namespace velmor::design
