#include "coupler/export/svg_plot.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "coupler/core/band.hpp"
#include "coupler/export/plot_axes.hpp"

namespace velmor::exports {
namespace {

constexpr double WIDTH = 960.0;
constexpr double HEIGHT = 790.0;
constexpr double PLOT_LEFT = 84.0;
constexpr double PLOT_RIGHT = 752.0;
constexpr double LEGEND_LEFT = 776.0;
constexpr std::size_t MARKED_POINTS = 60;  // up to this many points, every vertex gets a marker

struct Area {
  double top, bottom;
};
constexpr Area MAGNITUDE_AREA{84.0, 414.0};
constexpr Area PHASE_AREA{480.0, 720.0};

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

std::string num(double v, int decimals = 2) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// Where a value of the axis lands between two pixel positions (from at lo, to at hi).
double place(double v, const Axis& axis, double from, double to) {
  return from + (v - axis.lo) / (axis.hi - axis.lo) * (to - from);
}

struct Panel {
  const char* id;
  Area area;
  Axis x;
  Axis y;
  const char* y_title;
};

double px(const Panel& p, double f) { return place(f, p.x, PLOT_LEFT, PLOT_RIGHT); }
double py(const Panel& p, double v) { return place(std::clamp(v, p.y.lo, p.y.hi), p.y, p.area.bottom, p.area.top); }

void text(std::ostream& out, double x, double y, const std::string& s, const char* attributes) {
  out << "<text x=\"" << num(x) << "\" y=\"" << num(y) << "\" " << attributes << ">" << xml_text(s) << "</text>\n";
}

void line(std::ostream& out, double x1, double y1, double x2, double y2, const char* attributes) {
  out << "<line x1=\"" << num(x1) << "\" y1=\"" << num(y1) << "\" x2=\"" << num(x2) << "\" y2=\"" << num(y2) << "\" "
      << attributes << "/>\n";
}

void avoided_band(std::ostream& out, const Panel& p, double lo_ghz, double hi_ghz) {
  const double lo = std::max(lo_ghz, p.x.lo);
  const double hi = std::min(hi_ghz, p.x.hi);
  if (!(hi > lo)) return;
  const double x = px(p, lo);
  const double w = std::max(px(p, hi) - x, 1.5);  // a band narrower than a pixel still shows
  out << "<rect class=\"avoided-band\" x=\"" << num(x) << "\" y=\"" << num(p.area.top) << "\" width=\"" << num(w)
      << "\" height=\"" << num(p.area.bottom - p.area.top) << "\" fill=\"#f2c14e\" fill-opacity=\"0.35\"/>\n";
}

void grid_and_axes(std::ostream& out, const Panel& p) {
  const char* grid = "stroke=\"#d9d9d9\" stroke-width=\"1\"";
  const char* tick = "stroke=\"#333333\" stroke-width=\"1\"";
  for (double v : ticks(p.x)) {
    const double x = px(p, v);
    line(out, x, p.area.top, x, p.area.bottom, grid);
    line(out, x, p.area.bottom, x, p.area.bottom + 5.0, tick);
    text(out, x, p.area.bottom + 19.0, tick_label(v, p.x.step), "text-anchor=\"middle\"");
  }
  for (double v : ticks(p.y)) {
    const double y = py(p, v);
    line(out, PLOT_LEFT, y, PLOT_RIGHT, y, grid);
    line(out, PLOT_LEFT - 5.0, y, PLOT_LEFT, y, tick);
    text(out, PLOT_LEFT - 8.0, y + 4.0, tick_label(v, p.y.step), "text-anchor=\"end\"");
  }
  out << "<rect x=\"" << num(PLOT_LEFT) << "\" y=\"" << num(p.area.top) << "\" width=\"" << num(PLOT_RIGHT - PLOT_LEFT)
      << "\" height=\"" << num(p.area.bottom - p.area.top) << "\" fill=\"none\" stroke=\"#333333\"/>\n";
  const double middle = (p.area.top + p.area.bottom) / 2.0;
  out << "<text x=\"24\" y=\"" << num(middle) << "\" transform=\"rotate(-90 24 " << num(middle)
      << ")\" text-anchor=\"middle\">" << p.y_title << "</text>\n";
}

// One trace: a polyline with one vertex per point, broken where a phase wraps round (a jump of
// more than half a turn), and markers at the vertices when there are few of them.
void trace(std::ostream& out, const Panel& p, const Trace& t, std::span<const ExportPoint> points, bool phase) {
  const auto value = [&](const ExportPoint& e) { return double(phase ? e.phases[t.k] : e.magnitudes_db[t.k]); };
  std::string vertices;
  const auto flush = [&] {
    if (vertices.empty()) return;
    out << "<polyline data-trace=\"" << t.name << "\" fill=\"none\" stroke=\"" << t.colour
        << "\" stroke-width=\"1.6\" stroke-linejoin=\"round\" points=\"" << vertices << "\"/>\n";
    vertices.clear();
  };
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (phase && i > 0 && std::fabs(value(points[i]) - value(points[i - 1])) > 180.0) flush();
    if (!vertices.empty()) vertices += ' ';
    vertices += num(px(p, points[i].f_ghz)) + "," + num(py(p, value(points[i])));
  }
  flush();
  if (points.size() > MARKED_POINTS) return;
  for (const ExportPoint& e : points) {
    out << "<circle cx=\"" << num(px(p, e.f_ghz)) << "\" cy=\"" << num(py(p, value(e))) << "\" r=\"2.4\" fill=\""
        << (e.interpolated ? "#ffffff" : t.colour) << "\" stroke=\"" << t.colour << "\"/>\n";
  }
}

template <std::size_t N>
void panel(std::ostream& out, const Panel& p, const std::array<Trace, N>& traces, std::span<const ExportPoint> points,
           bool phase, const SweepPlan& plan) {
  out << "<g id=\"" << p.id << "\">\n";
  avoided_band(out, p, (double(plan.fs) - double(plan.band_tolerance)) / core::hz_per_ghz,
               (double(plan.fs) + double(plan.band_tolerance)) / core::hz_per_ghz);
  grid_and_axes(out, p);
  // Phases always lie on their axis; magnitudes far below the others are drawn on its bottom.
  const bool clipped = !phase && std::any_of(points.begin(), points.end(), [&](const ExportPoint& e) {
    return std::any_of(traces.begin(), traces.end(), [&](const Trace& t) { return double(e.magnitudes_db[t.k]) < p.y.lo; });
  });
  if (clipped) {
    text(out, PLOT_LEFT + 6.0, p.area.bottom - 6.0, "values below " + tick_label(p.y.lo, p.y.step) + " drawn on the axis",
         "font-size=\"11\" fill=\"#666666\"");
  }
  out << "<g clip-path=\"url(#clip-" << p.id << ")\">\n";
  for (const Trace& t : traces) trace(out, p, t, points, phase);
  out << "</g>\n</g>\n";
}

void clip_path(std::ostream& out, const char* id, const Area& a) {
  out << "<clipPath id=\"clip-" << id << "\"><rect x=\"" << num(PLOT_LEFT - 3.0) << "\" y=\"" << num(a.top - 3.0)
      << "\" width=\"" << num(PLOT_RIGHT - PLOT_LEFT + 6.0) << "\" height=\"" << num(a.bottom - a.top + 6.0)
      << "\"/></clipPath>\n";
}

template <std::size_t N>
double legend(std::ostream& out, double y, const std::array<Trace, N>& traces) {
  for (const Trace& t : traces) {
    out << "<line x1=\"" << num(LEGEND_LEFT) << "\" y1=\"" << num(y) << "\" x2=\"" << num(LEGEND_LEFT + 24.0)
        << "\" y2=\"" << num(y) << "\" stroke=\"" << t.colour << "\" stroke-width=\"2.5\"/>\n";
    text(out, LEGEND_LEFT + 31.0, y + 4.0, t.label, "");
    y += 20.0;
  }
  return y;
}

void band_legend(std::ostream& out, double y, const SweepPlan& plan, bool marked_interpolated) {
  out << "<rect x=\"" << num(LEGEND_LEFT) << "\" y=\"" << num(y - 7.0)
      << "\" width=\"24\" height=\"14\" fill=\"#f2c14e\" fill-opacity=\"0.35\"/>\n";
  text(out, LEGEND_LEFT + 31.0, y + 4.0, "avoided band", "");
  char around[96];
  std::snprintf(around, sizeof around, "%.5g GHz \xC2\xB1 %.3g MHz", double(plan.fs) / core::hz_per_ghz,
                double(plan.band_tolerance) / 1e6);
  text(out, LEGEND_LEFT + 31.0, y + 20.0, around, "font-size=\"11\"");
  if (marked_interpolated) {
    out << "<circle cx=\"" << num(LEGEND_LEFT + 12.0) << "\" cy=\"" << num(y + 40.0)
        << "\" r=\"2.4\" fill=\"#ffffff\" stroke=\"#333333\"/>\n";
    text(out, LEGEND_LEFT + 31.0, y + 44.0, "interpolated point", "font-size=\"11\"");
  }
}

std::string subtitle(const SweepSummary& s, std::span<const ExportPoint> points) {
  const CouplerDescription& d = s.description;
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
  return std::string(geometry) + "; " + band;
}

bool band_in_range(const Axis& x, const SweepPlan& plan) {
  return (double(plan.fs) - double(plan.band_tolerance)) / core::hz_per_ghz < x.hi &&
         (double(plan.fs) + double(plan.band_tolerance)) / core::hz_per_ghz > x.lo;
}

}  // namespace

std::string xml_text(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c < 0x20 ? '?' : static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence is kept whole; any other byte becomes '?'.
    const std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    bool valid = length != 0 && c < 0xF5 && i + length <= s.size();
    for (std::size_t j = 1; valid && j < length; ++j) valid = (static_cast<unsigned char>(s[i + j]) & 0xC0) == 0x80;
    if (valid && length == 3) {
      const auto c1 = static_cast<unsigned char>(s[i + 1]);
      valid = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // no overlong form, no surrogate
    }
    if (valid && length == 4) {
      const auto c1 = static_cast<unsigned char>(s[i + 1]);
      valid = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (valid) {
      out.append(s.substr(i, length));
      i += length;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

void write_svg_plot(std::ostream& out, const SweepSummary& summary, std::string_view description_path,
                    std::span<const ExportPoint> points) {
  const SweepPlan& plan = summary.plan;
  const double f_lo = points.empty() ? double(summary.description.f1) : double(points.front().f_ghz);
  const double f_hi = points.empty() ? double(summary.description.f2) : double(points.back().f_ghz);
  const Axis x = exact_axis(std::min(f_lo, f_hi), std::max(f_lo, f_hi), 8);
  const Panel magnitude{"magnitude", MAGNITUDE_AREA, x, decibel_axis(points), "magnitude (dB)"};
  const Panel phase{"phase", PHASE_AREA, x, Axis{-180.0, 180.0, 90.0}, "phase (degrees)"};
  // Interpolated points are told apart by their markers, which only a short sweep has.
  const bool marked_interpolated =
      points.size() <= MARKED_POINTS &&
      std::any_of(points.begin(), points.end(), [](const ExportPoint& e) { return e.interpolated; });

  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(WIDTH, 0) << "\" height=\"" << num(HEIGHT, 0)
      << "\" viewBox=\"0 0 " << num(WIDTH, 0) << " " << num(HEIGHT, 0)
      << "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"12\">\n";
  out << "<title>" << xml_text("S-parameters of " + std::string(description_path)) << "</title>\n";
  out << "<defs>\n";
  clip_path(out, magnitude.id, magnitude.area);
  clip_path(out, phase.id, phase.area);
  out << "</defs>\n";
  out << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  text(out, PLOT_LEFT, 30.0, "VELMOR: " + std::string(description_path), "font-size=\"17\" font-weight=\"bold\"");
  text(out, PLOT_LEFT, 52.0, subtitle(summary, points), "fill=\"#444444\"");
  const long long expected = reported_point_count(plan);
  if (static_cast<long long>(points.size()) < expected) {
    char note[128];
    std::snprintf(note, sizeof note, "the run ended early: %zu of %lld points", points.size(), expected);
    text(out, PLOT_LEFT, 70.0, note, "fill=\"#b00020\"");
  }

  panel(out, magnitude, MAGNITUDE_TRACES, points, false, plan);
  panel(out, phase, PHASE_TRACES, points, true, plan);
  text(out, (PLOT_LEFT + PLOT_RIGHT) / 2.0, PHASE_AREA.bottom + 44.0, "frequency (GHz)", "text-anchor=\"middle\"");
  text(out, PLOT_LEFT, PHASE_AREA.bottom + 64.0,
       "phases referred to the outer ends of the port sections; ports: 1 input, 2 isolated, 3 through, 4 coupled",
       "font-size=\"11\" fill=\"#444444\"");

  double y = legend(out, MAGNITUDE_AREA.top + 12.0, MAGNITUDE_TRACES);
  if (band_in_range(x, plan)) band_legend(out, y + 14.0, plan, marked_interpolated);
  y = legend(out, PHASE_AREA.top + 12.0, PHASE_TRACES);
  if (band_in_range(x, plan)) band_legend(out, y + 14.0, plan, marked_interpolated);
  out << "</svg>\n";
}

}  // namespace velmor::exports
