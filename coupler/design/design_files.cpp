#include "coupler/design/design_files.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <sstream>
#include <vector>

#include "coupler/description/legacy_text.hpp"
#include "coupler/description/named_description.hpp"
#include "coupler/design/synthesis.hpp"
#include "coupler/output/file_set.hpp"
#include "coupler/output/sparameter_files.hpp"

namespace velmor::design {
namespace {

constexpr double mm_per_m = 1e3;
constexpr double ghz_per_hz = 1e-9;

// A value with a fixed count of decimals, trailing zeros dropped (one digit kept after the point).
std::string trimmed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  std::string s = text;
  while (s.size() > 2 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
  if (s == "-0.0") s = "0.0";
  return s;
}

std::string format(const char* fmt, auto... args) {
  char text[512];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

double db(std::complex<double> s) { return 20.0 * std::log10(std::max(std::abs(s), 1e-12)); }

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
  t += format("  band:                %.4f ... %.4f GHz\n", f.f1_hz * ghz_per_hz, f.f2_hz * ghz_per_hz);
  t += format("  port guide:          %.4f x %.4f mm (a x b1)\n", f.a * mm_per_m, f.b1 * mm_per_m);
  t += format("  min feature:         %.4f mm\n\n", f.min_feature * mm_per_m);

  t += "Dimensions (mm): one quarter of the E-plane section, from the port inwards\n";
  t += format("  a  = %10.4f    width of every guide\n", g.a * mm_per_m);
  t += format("  t  = %10.4f    outer broad wall of a main guide to the plane between the guides\n", g.t * mm_per_m);
  for (int k = 0; k < g.section_count(); ++k) {
    const char* role = k == 0 ? "port section" : (k + 1 == g.section_count() && g.branch_count % 2 == 0)
                                                     ? "centre section, whole length"
                                                     : (k + 1 == g.section_count() ? "each side of the centre branch" : "");
    t += format("  b%d = %10.4f    l%d = %10.4f    %s\n", k + 1, g.b[k] * mm_per_m, k + 1, g.l[k] * mm_per_m, role);
  }
  for (int j = 0; j < g.width_count(); ++j) {
    const char* role = (j + 1 == g.width_count() && g.branch_count % 2 == 1) ? "centre branch, whole width" : "";
    t += format("  h%d = %10.4f    %s\n", j + 1, g.h[j] * mm_per_m, role);
  }
  double wall = 1e9, branch_wall = 1e9;
  for (const double b : g.b) wall = std::min(wall, 2.0 * (g.t - b));
  for (int k = 1; k < g.section_count(); ++k) branch_wall = std::min(branch_wall, g.l[k]);
  t += format("  thinnest wall between the main guides 2 (t - b): %.4f mm", wall * mm_per_m);
  if (g.section_count() > 1) t += format("; between neighbouring branches: %.4f mm", branch_wall * mm_per_m);
  t += "\n\n";

  t += "Performance over the band\n";
  t += format("  computed by:         %s\n", o.checked.method.c_str());
  t += format("  estimated error:     %.1e in |S|%s\n", o.checked.estimated_error,
              o.checked.reached ? "" : " (the tolerance was NOT reached)");
  t += format("  points in the band:  %zu\n", band_points(o, f).size());
  t += format("  worst return loss:   %.2f dB\n", p.worst_return_loss_db);
  t += format("  worst isolation:     %.2f dB\n", p.worst_isolation_db);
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
  t += "\nFiles\n";
  t += format("  vlmdat.dat sweeps %s ... %s GHz in steps of %s GHz; its port sections l1 are one guide\n"
              "  wavelength at the band centre (%.4f mm), the phase reference of its results\n",
              trimmed(o.sweep.start_hz * ghz_per_hz, 2).c_str(), trimmed(o.sweep.stop_hz * ghz_per_hz, 2).c_str(),
              trimmed(o.sweep.step_hz * ghz_per_hz, 2).c_str(), g.l[0] * mm_per_m);
  // The legacy engine does not compute the points near the cut-off of the lowest magnetic-wall
  // mode of the branch regions; it interpolates across them.
  const double fs = speed_of_light * std::sqrt(std::pow(1.0 / (2.0 * g.a), 2) + std::pow(1.0 / (4.0 * g.t), 2));
  const bool in_sweep = fs >= o.sweep.start_hz && fs <= o.sweep.stop_hz;
  const bool in_band = fs >= f.f1_hz && fs <= f.f2_hz;
  t += format("  singular frequency c sqrt((1/2a)^2 + (1/4t)^2) = %.4f GHz: %s\n", fs * ghz_per_hz,
              in_band    ? "inside the band; a bare run interpolates its results around it"
              : in_sweep ? "inside the sweep, outside the band; a bare run interpolates its results around it"
                         : "outside the sweep");
  // The legacy rule: nint(10 b1 / a) modes in the port guide, every guide in proportion to its
  // height; a cell's two sides share one 15 x 15 block.
  const int port_modes = static_cast<int>(10.0 * g.b[0] / g.a + 0.5);
  bool fits = port_modes >= 1 && port_modes <= 15;
  std::vector<int> modes;
  for (const double b : g.b) modes.push_back(static_cast<int>(b * port_modes / g.b[0] + 0.5));
  const int branch_modes = static_cast<int>(port_modes / g.b[0] * g.t + 0.5);
  fits = fits && branch_modes <= 15;
  for (std::size_t k = 0; k + 1 < modes.size(); ++k) fits = fits && modes[k] + modes[k + 1] <= 15;
  if (g.branch_count % 2 == 1) fits = fits && 2 * modes.back() <= 15;
  t += format("  a bare run keeps %d modes in the port guide and %d in the branch regions%s\n", port_modes, branch_modes,
              fits ? "" : ": MORE than the legacy engine's 15 x 15 blocks hold");
  t += "  design.toml: the same design and sweep as a named description\n";
  t += "  design.s4p, design.svg: the checked sweep; the Touchstone file names its phase reference\n";
  t += format("  optimisation: %d fast sweeps over a sample of %d frequencies in the band\n", o.evaluations,
              o.sample_points);
  return t;
}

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

// A linear map of one axis.
struct Scale {
  double v0, v1, p0, p1;
  double operator()(double v) const { return p0 + (v - v0) * (p1 - p0) / (v1 - v0); }
};

double nice_step(double span, int ticks) {
  const double raw = span / ticks;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * p >= raw) return m * p;
  return 10.0 * p;
}

std::string polyline(const std::vector<double>& x, const std::vector<double>& y, const Scale& sx, const Scale& sy,
                     const char* colour, const char* name, const char* dash = "") {
  std::string s = format("<polyline data-trace=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.6\"%s points=\"", name,
                         colour, dash);
  const double lo = std::min(sy.v0, sy.v1), hi = std::max(sy.v0, sy.v1);
  for (std::size_t i = 0; i < x.size(); ++i) s += format("%.2f,%.2f ", sx(x[i]), sy(std::clamp(y[i], lo, hi)));
  s += "\"/>\n";
  return s;
}

std::string text_at(double x, double y, const std::string& text, const char* anchor = "middle", int size = 12,
                    const char* colour = "#222") {
  return format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"%d\" text-anchor=\"%s\" fill=\"%s\">%s</text>\n", x, y, size,
                anchor, colour, text.c_str());
}

// Frame, grid and tick labels of one panel.
std::string axes(const Scale& sx, const Scale& sy, double xstep, double ystep, const char* ylabel, const char* xlabel) {
  std::string s = format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#444\"/>\n", sx.p0,
                         sy.p1, sx.p1 - sx.p0, sy.p0 - sy.p1);
  for (double v = std::ceil(sx.v0 / xstep - 1e-9) * xstep; v <= sx.v1 + 1e-9 * xstep; v += xstep) {
    s += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", sx(v), sy.p0, sx(v), sy.p1);
    s += text_at(sx(v), sy.p0 + 16, trimmed(v, 2));
  }
  for (double v = std::ceil(sy.v0 / ystep - 1e-9) * ystep; v <= sy.v1 + 1e-9 * ystep; v += ystep) {
    s += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", sx.p0, sy(v), sx.p1, sy(v));
    s += text_at(sx.p0 - 6, sy(v) + 4, trimmed(v, 2), "end");
  }
  s += format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\" text-anchor=\"middle\" transform=\"rotate(-90 %.1f %.1f)\">%s</text>\n",
              sx.p0 - 48, (sy.p0 + sy.p1) / 2, sx.p0 - 48, (sy.p0 + sy.p1) / 2, ylabel);
  s += text_at((sx.p0 + sx.p1) / 2, sy.p0 + 34, xlabel);
  return s;
}

}  // namespace

std::string design_svg_text(const DesignRequest& r, const DesignOutcome& o) {
  const double width = 900, height = 780, left = 80, right = 820;
  const std::vector<core::PointResult>& pts = o.checked.points;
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
  const double fmin = f.empty() ? f1 : std::min(f.front(), f1), fmax = f.empty() ? f2 : std::max(f.back(), f2);
  const Scale sx{fmin, fmax, left, right};
  const double xstep = nice_step(fmax - fmin, 8);

  std::string svg = format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
      "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
      width, height, width, height);
  svg += text_at(width / 2, 24,
                 format("%d-branch coupler, %.2f dB +- %.2f dB, RL and isolation >= %.1f / %.1f dB, %.3f-%.3f GHz",
                        r.branch_count, targets.coupling_db, targets.balance_db, targets.return_loss_db, targets.isolation_db, f1, f2),
                 "middle", 14);
  svg += text_at(width / 2, 42, o.checked.method, "middle", 11, "#555");

  // Panel 1: magnitudes.
  const double floor_db = -std::ceil((std::max(targets.return_loss_db, targets.isolation_db) + 20.0) / 10.0) * 10.0;
  const Scale sy{floor_db, 0.0, 380, 60};
  svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#2a7\" fill-opacity=\"0.3\"/>\n", sx(f1),
                sy(-targets.coupling_db + targets.balance_db), sx(f2) - sx(f1),
                sy(-targets.coupling_db - targets.balance_db) - sy(-targets.coupling_db + targets.balance_db));
  svg += axes(sx, sy, xstep, nice_step(-floor_db, 8), "|S1k| (dB)", "frequency (GHz)");
  auto hline = [&](double v, const char* colour, const char* name, double x0, double x1) {
    return format("<line data-limit=\"%s\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"1.2\" "
                  "stroke-dasharray=\"6 4\"/>\n",
                  name, sx(x0), sy(v), sx(x1), sy(v), colour);
  };
  svg += hline(-targets.coupling_db, "#2a7", "coupling", f1, f2);
  svg += hline(-targets.return_loss_db, "#c33", "return loss", f1, f2);
  if (targets.isolation_db != targets.return_loss_db) svg += hline(-targets.isolation_db, "#83c", "isolation", f1, f2);
  for (const double fe : {f1, f2})
    svg += format("<line data-limit=\"band edge\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#555\" "
                  "stroke-dasharray=\"2 3\"/>\n",
                  sx(fe), sy.p0, sx(fe), sy.p1);
  // Where the legacy engine interpolates (the cut-off of the lowest magnetic-wall branch-region mode).
  const double fs_ghz = speed_of_light * std::sqrt(std::pow(1.0 / (2.0 * o.geometry.a), 2) + std::pow(1.0 / (4.0 * o.geometry.t), 2)) *
                        ghz_per_hz;
  if (fs_ghz > fmin && fs_ghz < fmax) {
    svg += format("<line data-limit=\"singular frequency\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#999\" "
                  "stroke-dasharray=\"8 3 2 3\"/>\n",
                  sx(fs_ghz), sy.p0, sx(fs_ghz), sy.p1);
    svg += text_at(sx(fs_ghz) + 4, sy(floor_db) - 6, "fs", "start", 11, "#777");
  }
  svg += polyline(f, s11, sx, sy, "#c33", "S11");
  svg += polyline(f, s12, sx, sy, "#83c", "S12");
  svg += polyline(f, s13, sx, sy, "#26c", "S13");
  svg += polyline(f, s14, sx, sy, "#2a7", "S14");
  const char* names[] = {"S11 return loss", "S12 isolation", "S13 through", "S14 coupled"};
  const char* colours[] = {"#c33", "#83c", "#26c", "#2a7"};
  for (int i = 0; i < 4; ++i) {
    const double x = left + 10 + i * 180, y = 438;
    svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"2\"/>\n", x, y, x + 24,
                  y, colours[i]);
    svg += text_at(x + 30, y + 4, names[i], "start", 12);
  }
  svg += text_at(left + 10, 458, "dashed: targets and limits; shaded: coupling tolerance; dotted: band edges; fs: where a bare run interpolates", "start", 11,
                 "#555");

  // Panel 2: imbalance (left scale) and phase difference (right scale).
  double imax = targets.balance_db;
  for (const double v : imbalance) imax = std::max(imax, std::fabs(v));
  imax = std::min(imax, 20.0);
  const double istep = nice_step(2.0 * imax, 6);
  imax = std::ceil(imax / istep) * istep;
  const Scale si{-imax, imax, 710, 500};
  double pmin = 1e9, pmax = -1e9;
  for (const double v : phase) {
    pmin = std::min(pmin, v);
    pmax = std::max(pmax, v);
  }
  if (phase.empty()) pmin = pmax = 90.0;
  const double pstep = nice_step(std::max(pmax - pmin, 4.0), 6);
  const Scale sp{std::floor(pmin / pstep) * pstep, std::ceil(pmax / pstep + 1e-9) * pstep, 710, 500};
  svg += axes(sx, si, xstep, istep, "amplitude imbalance |S13| - |S14| (dB)", "frequency (GHz)");
  for (double v = sp.v0; v <= sp.v1 + 1e-9 * pstep; v += pstep) svg += text_at(right + 6, sp(v) + 4, trimmed(v, 1), "start", 12, "#c60");
  svg += format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\" text-anchor=\"middle\" fill=\"#c60\" transform=\"rotate(90 %.1f %.1f)\">phase "
                "S13 - S14 (degrees)</text>\n",
                right + 56, 605.0, right + 56, 605.0);
  for (const double fe : {f1, f2})
    svg += format("<line data-limit=\"band edge\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#555\" "
                  "stroke-dasharray=\"2 3\"/>\n",
                  sx(fe), si.p0, sx(fe), si.p1);
  svg += polyline(f, imbalance, sx, si, "#26c", "imbalance");
  svg += polyline(f, phase, sx, sp, "#c60", "phase difference");
  svg += text_at(left + 10, 768, "blue: amplitude imbalance (left scale); orange: phase difference (right scale)", "start", 11,
                 "#555");
  svg += "</svg>\n";
  return svg;
}

std::optional<std::string> write_design_files(const std::filesystem::path& folder, const DesignRequest& r,
                                              const DesignOutcome& o, const output::ReferencePlane& plane) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "cannot create the folder " + folder.string() + ": " + ec.message();
  const description::Expected<std::string> description = description::legacy_description_text(o.geometry, o.sweep);
  if (!description) return "the legacy description cannot hold the design: " + description.error().message;
  const description::Expected<std::string> named = description::named_description_text(o.geometry, o.sweep);
  if (!named) return "the named description cannot hold the design: " + named.error().message;
  const std::pair<const char*, std::string> files[] = {{legacy_description_name, *description},
                                                      {named_description_name, *named},
                                                      {report_name, design_report_text(r, o)},
                                                      {touchstone_name, design_touchstone_text(r, o, plane)},
                                                      {plot_name, design_svg_text(r, o)}};
  // All five or none: a full disk must not leave a runnable description beside an empty report.
  std::vector<output::FileText> set;
  for (const auto& [name, text] : files) set.push_back({name, (folder / name).string(), text});
  if (const auto written = output::write_files(set); !written) return written.error().message;
  return std::nullopt;
}

}  // namespace velmor::design
