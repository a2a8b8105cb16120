// verify.svg: the magnitudes in dB of S11 ... S14 by both methods over each other (mode matching
// as lines, finite elements as circles), and below them the differences and the two methods'
// combined estimate on a logarithmic axis.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "coupler/core/band.hpp"
#include "coupler/verify/verify.hpp"

namespace velmor::verify {

namespace {

constexpr double width = 960.0;
constexpr double height = 810.0;
constexpr double left = 90.0;
constexpr double right = 750.0;
constexpr double legend_left = 770.0;
struct Area {
  double top, bottom;
};
constexpr Area magnitude_area{100.0, 420.0};
constexpr Area difference_area{490.0, 750.0};
constexpr double floor_db = -60.0;   // magnitudes below are drawn on the bottom of the axis
constexpr double floor_difference = 1e-12;

constexpr std::array<const char*, 4> colours = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728"};
constexpr std::array<const char*, 4> names = {"S11", "S12", "S13", "S14"};

std::string num(double v) {
  char t[32];
  std::snprintf(t, sizeof t, "%.2f", v);
  return t;
}

std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80) out += '?';
    else out += c;
  }
  return out;
}

double nice_step(double span, int ticks) {
  const double raw = span / ticks;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * p >= raw) return m * p;
  }
  return 10.0 * p;
}

struct Axes {
  double f_lo, f_hi;   // GHz
  double y_lo, y_hi;   // dB, or log10 of the difference
};

double x_of(const Axes& a, double f_ghz) { return left + (f_ghz - a.f_lo) / (a.f_hi - a.f_lo) * (right - left); }
double y_of(const Axes& a, const Area& area, double v) {
  const double c = std::clamp(v, a.y_lo, a.y_hi);
  return area.bottom - (c - a.y_lo) / (a.y_hi - a.y_lo) * (area.bottom - area.top);
}

void frame(std::ostringstream& out, const Axes& a, const Area& area, const std::string& y_title, bool log_axis) {
  out << "<rect x=\"" << num(left) << "\" y=\"" << num(area.top) << "\" width=\"" << num(right - left) << "\" height=\""
      << num(area.bottom - area.top) << "\" fill=\"none\" stroke=\"#333\"/>\n";
  const double fstep = nice_step(a.f_hi - a.f_lo, 8);
  for (double f = std::ceil(a.f_lo / fstep - 1e-9) * fstep; f <= a.f_hi + 1e-9; f += fstep) {
    const double x = x_of(a, f);
    out << "<line x1=\"" << num(x) << "\" y1=\"" << num(area.top) << "\" x2=\"" << num(x) << "\" y2=\"" << num(area.bottom)
        << "\" stroke=\"#ddd\"/>\n";
    out << "<text x=\"" << num(x) << "\" y=\"" << num(area.bottom + 16) << "\" font-size=\"11\" text-anchor=\"middle\">"
        << num(f) << "</text>\n";
  }
  const double ystep = log_axis ? 1.0 : nice_step(a.y_hi - a.y_lo, 6);
  for (double v = std::ceil(a.y_lo / ystep - 1e-9) * ystep; v <= a.y_hi + 1e-9; v += ystep) {
    const double y = y_of(a, area, v);
    out << "<line x1=\"" << num(left) << "\" y1=\"" << num(y) << "\" x2=\"" << num(right) << "\" y2=\"" << num(y)
        << "\" stroke=\"#ddd\"/>\n";
    char label[32];
    if (log_axis) std::snprintf(label, sizeof label, "1e%d", static_cast<int>(std::lround(v)));
    else std::snprintf(label, sizeof label, "%g", v);
    out << "<text x=\"" << num(left - 6) << "\" y=\"" << num(y + 4) << "\" font-size=\"11\" text-anchor=\"end\">" << label
        << "</text>\n";
  }
  out << "<text x=\"" << num(left - 58) << "\" y=\"" << num(0.5 * (area.top + area.bottom)) << "\" font-size=\"12\" "
      << "text-anchor=\"middle\" transform=\"rotate(-90 " << num(left - 58) << " " << num(0.5 * (area.top + area.bottom))
      << ")\">" << escaped(y_title) << "</text>\n";
  out << "<text x=\"" << num(0.5 * (left + right)) << "\" y=\"" << num(area.bottom + 34)
      << "\" font-size=\"12\" text-anchor=\"middle\">frequency (GHz)</text>\n";
}

void polyline(std::ostringstream& out, const std::vector<std::pair<double, double>>& xy, const char* colour,
              const std::string& trace, const char* dash) {
  if (xy.empty()) return;
  out << "<polyline data-trace=\"" << trace << "\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.6\"";
  if (dash != nullptr) out << " stroke-dasharray=\"" << dash << "\"";
  out << " points=\"";
  for (const auto& [x, y] : xy) out << num(x) << "," << num(y) << " ";
  out << "\"/>\n";
}

enum class Mark { line, circle, dot };

void legend_entry(std::ostringstream& out, double y, const char* colour, const std::string& label, Mark mark, const char* dash) {
  if (mark == Mark::circle) {
    out << "<circle cx=\"" << num(legend_left + 12) << "\" cy=\"" << num(y - 4) << "\" r=\"3\" fill=\"none\" stroke=\"" << colour
        << "\"/>\n";
  } else if (mark == Mark::dot) {
    out << "<circle cx=\"" << num(legend_left + 12) << "\" cy=\"" << num(y - 4) << "\" r=\"5\" fill=\"" << colour << "\"/>\n";
  } else {
    out << "<line x1=\"" << num(legend_left) << "\" y1=\"" << num(y - 4) << "\" x2=\"" << num(legend_left + 24) << "\" y2=\""
        << num(y - 4) << "\" stroke=\"" << colour << "\" stroke-width=\"1.6\"" << (dash ? std::string(" stroke-dasharray=\"") + dash + "\"" : "")
        << "/>\n";
  }
  out << "<text x=\"" << num(legend_left + 30) << "\" y=\"" << num(y) << "\" font-size=\"11\">" << escaped(label) << "</text>\n";
}

}  // namespace

std::string report_svg(const VerifyReport& r) {
  std::vector<const PointComparison*> shown;
  for (const PointComparison& c : r.points) {
    if (c.compared) shown.push_back(&c);
  }
  double f_lo = 0.0, f_hi = 1.0;
  if (!shown.empty()) {
    f_lo = shown.front()->f_hz * core::ghz_per_hz;
    f_hi = shown.back()->f_hz * core::ghz_per_hz;
    for (const PointComparison* c : shown) {
      f_lo = std::min(f_lo, c->f_hz * core::ghz_per_hz);
      f_hi = std::max(f_hi, c->f_hz * core::ghz_per_hz);
    }
  }
  if (!(f_hi > f_lo)) {
    f_lo -= 0.5;
    f_hi += 0.5;
  }
  auto db = [](std::complex<double> s) { return std::max(floor_db, 20.0 * std::log10(std::max(std::abs(s), 1e-300))); };
  double db_lo = 0.0;
  double d_lo = 1.0, d_hi = floor_difference;
  for (const PointComparison* c : shown) {
    for (std::size_t k = 0; k < 4; ++k) db_lo = std::min({db_lo, db(c->converged.s1[k]), db(c->fem.s1[k])});
    for (double v : {c->worst_difference, c->converged_estimate + c->fem_estimate}) {
      const double clamped = std::max(v, floor_difference);
      d_lo = std::min(d_lo, clamped);
      d_hi = std::max(d_hi, clamped);
    }
  }
  const Axes magnitude{f_lo, f_hi, std::floor(db_lo / 10.0) * 10.0 - (db_lo > -1e-9 ? 10.0 : 0.0), 0.0};
  const Axes difference{f_lo, f_hi, std::floor(std::log10(d_lo)), std::max(std::ceil(std::log10(d_hi)), std::floor(std::log10(d_lo)) + 1.0)};

  std::ostringstream out;
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(width) << "\" height=\"" << num(height)
      << "\" viewBox=\"0 0 " << num(width) << " " << num(height) << "\" font-family=\"sans-serif\">\n";
  out << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out << "<text x=\"" << num(0.5 * width) << "\" y=\"28\" font-size=\"16\" text-anchor=\"middle\">"
      << escaped("Cross-check of " + (r.description.empty() ? std::string("the coupler") : r.description)) << "</text>\n";
  // The verdict can name many frequencies: one line per clause, so that it stays on the page.
  std::vector<std::string> lines{"converged mode matching (lines), finite elements (circles): the two methods"};
  const std::string sentence = verdict(r);
  for (std::size_t start = 0; start < sentence.size();) {
    const std::size_t end = sentence.find("; ", start);
    lines.push_back(sentence.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? sentence.size() : end + 2;
  }
  for (std::size_t i = 0; i < lines.size() && i < 4; ++i) {
    out << "<text x=\"" << num(0.5 * width) << "\" y=\"" << num(46.0 + 13.0 * static_cast<double>(i))
        << "\" font-size=\"11\" text-anchor=\"middle\">" << escaped(lines[i]) << "</text>\n";
  }

  frame(out, magnitude, magnitude_area, "|S| (dB)", false);
  for (std::size_t k = 0; k < 4; ++k) {
    std::vector<std::pair<double, double>> line;
    for (const PointComparison* c : shown) {
      line.emplace_back(x_of(magnitude, c->f_hz * core::ghz_per_hz), y_of(magnitude, magnitude_area, db(c->converged.s1[k])));
    }
    polyline(out, line, colours[k], std::string(names[k]) + "_converged_dB", nullptr);
    for (const PointComparison* c : shown) {
      out << "<circle data-trace=\"" << names[k] << "_fem_dB\" cx=\"" << num(x_of(magnitude, c->f_hz * core::ghz_per_hz))
          << "\" cy=\"" << num(y_of(magnitude, magnitude_area, db(c->fem.s1[k]))) << "\" r=\"3\" fill=\"none\" stroke=\""
          << colours[k] << "\"/>\n";
    }
    const std::string label = std::string("|") + names[k] + "|";
    legend_entry(out, magnitude_area.top + 14 + 36.0 * static_cast<double>(k), colours[k], label + " converged", Mark::line, nullptr);
    legend_entry(out, magnitude_area.top + 30 + 36.0 * static_cast<double>(k), colours[k], label + " finite elements", Mark::circle, nullptr);
  }

  frame(out, difference, difference_area, "difference of the methods in S", true);
  std::vector<std::pair<double, double>> worst, estimate;
  for (const PointComparison* c : shown) {
    const double x = x_of(difference, c->f_hz * core::ghz_per_hz);
    worst.emplace_back(x, y_of(difference, difference_area, std::log10(std::max(c->worst_difference, floor_difference))));
    estimate.emplace_back(x, y_of(difference, difference_area,
                                  std::log10(std::max(c->converged_estimate + c->fem_estimate, floor_difference))));
  }
  polyline(out, worst, "#000000", "difference", nullptr);
  polyline(out, estimate, "#7f7f7f", "combined_estimate", "6 4");
  for (const PointComparison* c : shown) {
    if (!c->within) {
      out << "<circle data-trace=\"beyond_estimate\" cx=\"" << num(x_of(difference, c->f_hz * core::ghz_per_hz)) << "\" cy=\""
          << num(y_of(difference, difference_area, std::log10(std::max(c->worst_difference, floor_difference))))
          << "\" r=\"5\" fill=\"#d62728\"/>\n";
    }
  }
  legend_entry(out, difference_area.top + 14, "#000000", "largest difference", Mark::line, nullptr);
  legend_entry(out, difference_area.top + 32, "#7f7f7f", "combined estimate", Mark::line, "6 4");
  legend_entry(out, difference_area.top + 50, "#d62728", "beyond the estimate", Mark::dot, nullptr);
  out << "</svg>\n";
  return out.str();
}

}  // namespace velmor::verify
