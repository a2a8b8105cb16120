/*
 * Draws plots as SVG text, with helpers that choose axis limits, tick positions and labels. A
 * caller first adds a panel, and may add a right axis over it; each returns an index that the
 * drawing calls use to find their scales. Those calls convert data values to page coordinates and
 * append elements to body_, while clip paths gather in defs_. Elements are painted in the order of
 * the calls, so bands meant to lie beneath a curve must be added before it. The document method
 * joins both strings and changes nothing, so it can be called at any time.
 */
#include "coupler/output/svg_canvas.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velmor::output {
namespace {

constexpr std::size_t MAX_TICKS = 100;
constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// Linear map of lo..hi onto from..to; swapping from and to flips the direction. It divides by hi -
// lo, so the axis must have a width, which panel and right_axis see to by replacing an empty
// range.
double place(double v, double lo, double hi, double from, double to) { return from + (v - lo) / (hi - lo) * (to - from); }

}  // namespace

// Picks 1, 2, 5 or 10 times a power of ten near span / intervals. A span of 37 in 5 intervals
// gives raw 7.4, power 1 and fraction 7.4, hence a step of 5. The negated comparison also sends
// NaN to the fallback of 1.
double tick_step(double span, int intervals) {
  if (!(span > 0.0) || !std::isfinite(span)) return 1.0;
  const double raw = span / std::max(intervals, 1);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double fraction = raw / power;
  if (fraction < 1.5) return power;
  if (fraction < 3.5) return 2.0 * power;
  if (fraction < 7.5) return 5.0 * power;
  return 10.0 * power;
}

// Widens the range outward to whole steps: 3 to 37 with 5 intervals gets step 5 and becomes 0 to
// 40.
Axis rounded_axis(double lo, double hi, int intervals) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) {
    // If just one limit is finite, both take its value; if neither is, both become 0. The next
    // test then opens the range by 1 on each side.
    lo = std::isfinite(lo) ? lo : (std::isfinite(hi) ? hi : 0.0);
    hi = lo;
  }
  if (!(hi > lo)) {
    lo -= 1.0;
    hi += 1.0;
  }
  const double step = tick_step(hi - lo, intervals);
  return {std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
}

// Keeps the given limits as they are and rounds only the step, so the ticks need not fall on the
// ends of the axis.
Axis exact_axis(double lo, double hi, int intervals) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) return rounded_axis(lo, hi, intervals);
  if (!(hi > lo)) {
    // Equal limits are opened by one percent of their value: 10 becomes 9.9 to 10.1. The floor of
    // 1e-6 gives a range at 0 some width too.
    const double margin = std::max(std::fabs(lo) * 0.01, 1e-6);
    lo -= margin;
    hi += margin;
  }
  return {lo, hi, tick_step(hi - lo, intervals)};
}

std::vector<double> ticks(const Axis& axis) {
  std::vector<double> values;
  if (!(axis.step > 0.0) || !std::isfinite(axis.lo) || !std::isfinite(axis.hi)) return values;
  // Rounding can put a tick just past its limit: 3 * 0.1 is slightly more than 0.3. The slack, a
  // millionth of a step, keeps such an end tick.
  const double slack = axis.step * 1e-6;
  // k counts whole steps and each tick is k * step, so rounding errors do not add up along the
  // axis. For lo = 8.2 and step 0.5, k starts at 17 and the first tick is 8.5. MAX_TICKS ends the
  // loop when the step is tiny against the range.
  for (double k = std::ceil((axis.lo - slack) / axis.step); values.size() < MAX_TICKS; k += 1.0) {
    double v = k * axis.step;
    if (v > axis.hi + slack) break;
    if (std::fabs(v) < slack) v = 0.0;  // no "-0"
    values.push_back(v);
  }
  return values;
}

std::string tick_label(double value, double step) {
  // Shows just the decimals the step needs: 0.5 gives one, 0.02 gives two, and 5 or 20 give none.
  // The 1e-9 guards steps such as 0.001, whose logarithm could come out a hair below -3 and ask
  // for a fourth decimal.
  const int decimals = step > 0.0 ? std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 12) : 0;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, std::isfinite(value) ? value : 0.0);
  return text;
}

std::string tick_label(double value, const Axis& axis) {
  if (!axis.logarithmic) return tick_label(value, axis.step);
  // On a logarithmic axis the value is itself the power of ten, so 3 is labelled "1e3" and -2
  // "1e-2".
  return "1e" + std::to_string(static_cast<long>(std::lround(std::isfinite(value) ? value : 0.0)));
}

// Makes a string fit for both element text and quoted attributes. Markup characters become
// entities; control characters, tabs and line breaks included, become U+FFFD, as do bytes that are
// not valid UTF-8. Each bad byte is replaced singly and scanning resumes at the next one, so a
// lone 0xC3 before "(" costs only itself and the bracket survives.
std::string xml_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += REPLACEMENT;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // The lead byte fixes the sequence length. Stray continuation bytes, 0xC0 and 0xC1 (always
    // overlong) and bytes above 0xF4 (beyond U+10FFFF) get length 0 and count as invalid.
    const std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    // The length test comes first, since the loop below and the checks on the second byte index up
    // to i + length - 1.
    bool valid = length != 0 && i + length <= s.size();
    for (std::size_t j = 1; valid && j < length; ++j) valid = (static_cast<unsigned char>(s[i + j]) & 0xC0) == 0x80;
    if (valid && length == 3) {
      const auto c1 = static_cast<unsigned char>(s[i + 1]);
      valid = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // no overlong form, no surrogate
    }
    if (valid && length == 4) {
      const auto c1 = static_cast<unsigned char>(s[i + 1]);
      // After 0xF0 a second byte below 0x90 would be an overlong form; after 0xF4 one from 0x90 up
      // would pass U+10FFFF.
      valid = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (valid) {
      out.append(s.substr(i, length));
      i += length;
    } else {
      out += REPLACEMENT;
      ++i;
    }
  }
  return out;
}

std::string svg_number(double v, int decimals) {
  if (!std::isfinite(v)) v = 0.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  // A small negative value can round to "-0.00"; parsing the text back detects this and the sign
  // is dropped.
  if (text[0] == '-' && std::strtod(text, nullptr) == 0.0) return std::string(text + 1);
  return text;
}

SvgCanvas::SvgCanvas(double width, double height, std::string_view title)
    : width_(width), height_(height), title_(title) {}

// Unlike py, this does not clamp: an x outside the axis lands outside the plot area, so callers
// limit or test x themselves, or rely on the clip path.
double SvgCanvas::px(const Panel& p, double v) const { return place(v, p.x.lo, p.x.hi, p.area.left, p.area.right); }

double SvgCanvas::py(const Panel& p, double v) const {
  // The bottom edge goes with the lower limit because y grows downward in SVG. Clamping holds
  // extreme values at the frame, so a level of -999.9 dB on an axis down to -60 runs along the
  // bottom edge.
  return place(std::clamp(v, p.y.lo, p.y.hi), p.y.lo, p.y.hi, p.area.bottom, p.area.top);
}

// The string is escaped here but the attributes are inserted as they are, so any free text in them
// has to go through xml_text first, as right_axis does with its colour.
void SvgCanvas::text(double x, double y, std::string_view s, std::string_view attributes) {
  body_ += "<text x=\"";
  body_ += svg_number(x);
  body_ += "\" y=\"";
  body_ += svg_number(y);
  body_ += '"';
  if (!attributes.empty()) {
    body_ += ' ';
    body_ += attributes;
  }
  body_ += '>';
  body_ += xml_text(s);
  body_ += "</text>\n";
}

// The id must be unique among panels and right axes, because series finds its clip path by that
// name.
std::size_t SvgCanvas::panel(std::string_view id, const Rect& area, const Axis& x, const Axis& y,
                             std::string_view x_title, std::string_view y_title) {
  Panel p{xml_text(id), area, x, y};
  // An empty, reversed or non-finite range would break the mapping in place, so it is replaced by
  // one around the lower limit: 5 to 5 becomes 4 to 6.
  if (!(p.x.hi > p.x.lo) || !std::isfinite(p.x.hi - p.x.lo)) p.x = rounded_axis(p.x.lo, p.x.lo, 4);
  if (!(p.y.hi > p.y.lo) || !std::isfinite(p.y.hi - p.y.lo)) p.y = rounded_axis(p.y.lo, p.y.lo, 4);
  // The clip rectangle reaches 3 units beyond the plot area on each side, so a curve lying on the
  // frame keeps its full stroke width.
  defs_ += "<clipPath id=\"clip-" + p.id + "\"><rect x=\"" + svg_number(area.left - 3.0) + "\" y=\"" +
           svg_number(area.top - 3.0) + "\" width=\"" + svg_number(area.right - area.left + 6.0) + "\" height=\"" +
           svg_number(area.bottom - area.top + 6.0) + "\"/></clipPath>\n";
  const auto line = [this](double x1, double y1, double x2, double y2, const char* attributes) {
    body_ += "<line x1=\"" + svg_number(x1) + "\" y1=\"" + svg_number(y1) + "\" x2=\"" + svg_number(x2) + "\" y2=\"" +
             svg_number(y2) + "\" " + attributes + "/>\n";
  };
  const char* grid = "stroke=\"#d9d9d9\" stroke-width=\"1\"";
  const char* tick = "stroke=\"#333333\" stroke-width=\"1\"";
  body_ += "<g id=\"axes-" + p.id + "\">\n";
  for (double v : ticks(p.x)) {
    const double xv = px(p, v);
    line(xv, area.top, xv, area.bottom, grid);
    line(xv, area.bottom, xv, area.bottom + 5.0, tick);
    text(xv, area.bottom + 19.0, tick_label(v, p.x), "text-anchor=\"middle\"");
  }
  for (double v : ticks(p.y)) {
    const double yv = py(p, v);
    line(area.left, yv, area.right, yv, grid);
    line(area.left - 5.0, yv, area.left, yv, tick);
    text(area.left - 8.0, yv + 4.0, tick_label(v, p.y), "text-anchor=\"end\"");
  }
  body_ += "<rect x=\"" + svg_number(area.left) + "\" y=\"" + svg_number(area.top) + "\" width=\"" +
           svg_number(area.right - area.left) + "\" height=\"" + svg_number(area.bottom - area.top) +
           "\" fill=\"none\" stroke=\"#333333\"/>\n";
  const double middle = (area.top + area.bottom) / 2.0;
  const double title_x = std::max(area.left - 60.0, 14.0);
  if (!y_title.empty()) {
    text(title_x, middle, y_title,
         "transform=\"rotate(-90 " + svg_number(title_x) + " " + svg_number(middle) + ")\" text-anchor=\"middle\"");
  }
  if (!x_title.empty()) text((area.left + area.right) / 2.0, area.bottom + 40.0, x_title, "text-anchor=\"middle\"");
  body_ += "</g>\n";
  // Moved only now, because the strings above still read p.id and the ticks its axes.
  panels_.push_back(std::move(p));
  return panels_.size() - 1;
}

void SvgCanvas::band(std::size_t index, double x_lo, double x_hi, std::string_view css_class, std::string_view fill) {
  const Panel& p = panels_[index];
  const double lo = std::max(x_lo, p.x.lo);
  const double hi = std::min(x_hi, p.x.hi);
  // Drops a band that lies wholly outside the axis. A NaN limit also ends here, as it passes
  // through max or min and fails the comparison.
  if (!(hi > lo)) return;
  const double x = px(p, lo);
  const double w = std::max(px(p, hi) - x, 1.5);  // a band narrower than a pixel still shows
  body_ += "<rect class=\"" + xml_text(css_class) + "\" x=\"" + svg_number(x) + "\" y=\"" + svg_number(p.area.top) +
           "\" width=\"" + svg_number(w) + "\" height=\"" + svg_number(p.area.bottom - p.area.top) + "\" fill=\"" +
           xml_text(fill) + "\" fill-opacity=\"0.35\"/>\n";
}

// Draws the curve as one or more polylines, then the markers. If x and y differ in length, the
// surplus values are ignored.
void SvgCanvas::series(std::size_t index, const Series& s) {
  const Panel& p = panels_[index];
  const std::size_t n = std::min(s.x.size(), s.y.size());
  const std::string stroke = xml_text(s.colour);
  std::string vertices;
  // Ends the current polyline, if it has any vertices, and starts afresh; several gaps in a row
  // therefore add no empty elements.
  const auto flush = [&] {
    if (vertices.empty()) return;
    body_ += "<polyline data-trace=\"" + xml_text(s.name) + "\" fill=\"none\" stroke=\"" + stroke +
             "\" stroke-width=\"1.6\" stroke-linejoin=\"round\"";
    if (!s.dash.empty()) body_ += " stroke-dasharray=\"" + xml_text(s.dash) + "\"";
    body_ += " clip-path=\"url(#clip-" + p.id + ")\" points=\"" + vertices + "\"/>\n";
    vertices.clear();
  };
  const auto finite = [&](std::size_t i) { return std::isfinite(s.x[i]) && std::isfinite(s.y[i]); };
  for (std::size_t i = 0; s.line && i < n; ++i) {
    if (!finite(i)) {
      flush();
      continue;
    }
    // A wrapped phase going from 179 to -179 degrees jumps by 358, so the line is broken there
    // instead of crossing the whole panel. The current point then starts the next polyline.
    if (s.wraps && i > 0 && finite(i - 1) && std::fabs(s.y[i] - s.y[i - 1]) > 180.0) flush();
    if (!vertices.empty()) vertices += ' ';
    vertices += svg_number(px(p, s.x[i])) + "," + svg_number(py(p, s.y[i]));
  }
  flush();
  // A series without a line gets its markers even if markers is off, otherwise nothing of it would
  // show.
  if (!s.markers && s.line) return;
  const std::string fill = s.marker_fill.empty() ? stroke : xml_text(s.marker_fill);
  // The trace name goes on the circles only when no polyline carries it.
  const std::string tag = s.line ? "" : " data-trace=\"" + xml_text(s.name) + "\"";
  for (std::size_t i = 0; i < n; ++i) {
    if (!finite(i)) continue;
    // The hollow list may be shorter than the data; points past its end are filled.
    const bool hollow = i < s.hollow.size() && s.hollow[i];
    body_ += "<circle" + tag + " cx=\"" + svg_number(px(p, s.x[i])) + "\" cy=\"" + svg_number(py(p, s.y[i])) + "\" r=\"" +
             svg_number(s.marker_radius, 1) + "\" fill=\"" + (hollow ? std::string("#ffffff") : fill) + "\" stroke=\"" + stroke +
             "\"/>\n";
  }
}

// Adds a second y scale over an existing panel. It is stored as a panel of its own with the same
// area and x axis, so series and the other calls work with the returned index unchanged. Only
// labels and a title are drawn, as the frame and grid are already there.
std::size_t SvgCanvas::right_axis(std::size_t index, std::string_view id, const Axis& y, std::string_view title,
                                  std::string_view colour) {
  // The area and x axis are copied, so the push_back below may reallocate panels_ without harm.
  Panel p{xml_text(id), panels_[index].area, panels_[index].x, y};
  if (!(p.y.hi > p.y.lo) || !std::isfinite(p.y.hi - p.y.lo)) p.y = rounded_axis(p.y.lo, p.y.lo, 4);
  const Rect& area = p.area;
  defs_ += "<clipPath id=\"clip-" + p.id + "\"><rect x=\"" + svg_number(area.left - 3.0) + "\" y=\"" +
           svg_number(area.top - 3.0) + "\" width=\"" + svg_number(area.right - area.left + 6.0) + "\" height=\"" +
           svg_number(area.bottom - area.top + 6.0) + "\"/></clipPath>\n";
  const std::string fill = "fill=\"" + xml_text(colour) + "\"";
  for (double v : ticks(p.y)) text(area.right + 6.0, py(p, v) + 4.0, tick_label(v, p.y), fill);
  const double middle = (area.top + area.bottom) / 2.0;
  const double x = area.right + 56.0;
  text(x, middle, title,
       "text-anchor=\"middle\" " + fill + " transform=\"rotate(90 " + svg_number(x) + " " + svg_number(middle) + ")\"");
  panels_.push_back(std::move(p));
  return panels_.size() - 1;
}

namespace {

// Each attribute starts with a blank, so the result can follow "<line" directly.
std::string line_attributes(std::string_view colour, std::string_view dash, std::string_view limit) {
  std::string a = " stroke=\"" + xml_text(colour) + "\" stroke-width=\"1.2\"";
  if (!dash.empty()) a += " stroke-dasharray=\"" + xml_text(dash) + "\"";
  return (limit.empty() ? std::string() : " data-limit=\"" + xml_text(limit) + "\"") + a;
}

}  // namespace

void SvgCanvas::hline(std::size_t index, double y, std::string_view colour, std::string_view dash, std::string_view limit) {
  hline(index, y, panels_[index].x.lo, panels_[index].x.hi, colour, dash, limit);
}

void SvgCanvas::hline(std::size_t index, double y, double x_from, double x_to, std::string_view colour,
                      std::string_view dash, std::string_view limit) {
  const Panel& p = panels_[index];
  // A level outside the axis is left out; py would clamp it and show it on the frame as if it were
  // the limit.
  if (!std::isfinite(y) || y < p.y.lo || y > p.y.hi || !std::isfinite(x_from) || !std::isfinite(x_to)) return;
  const double from = std::clamp(x_from, p.x.lo, p.x.hi), to = std::clamp(x_to, p.x.lo, p.x.hi);
  body_ += "<line" + line_attributes(colour, dash, limit) + " x1=\"" + svg_number(px(p, from)) + "\" y1=\"" +
           svg_number(py(p, y)) + "\" x2=\"" + svg_number(px(p, to)) + "\" y2=\"" + svg_number(py(p, y)) + "\"/>\n";
}

void SvgCanvas::vline(std::size_t index, double x, std::string_view colour, std::string_view dash, std::string_view limit) {
  const Panel& p = panels_[index];
  // px does not clamp, so without this test the line could be drawn outside the frame.
  if (!std::isfinite(x) || x < p.x.lo || x > p.x.hi) return;
  body_ += "<line" + line_attributes(colour, dash, limit) + " x1=\"" + svg_number(px(p, x)) + "\" y1=\"" +
           svg_number(p.area.top) + "\" x2=\"" + svg_number(px(p, x)) + "\" y2=\"" + svg_number(p.area.bottom) + "\"/>\n";
}

// The corners may come in either order. Clamping shrinks a region outside the panel to nothing: on
// an axis from 0 to 10, the range 12 to 15 becomes 10 to 10 and is skipped.
void SvgCanvas::area_fill(std::size_t index, double x_lo, double x_hi, double y_lo, double y_hi, std::string_view fill) {
  const Panel& p = panels_[index];
  if (!std::isfinite(x_lo) || !std::isfinite(x_hi) || !std::isfinite(y_lo) || !std::isfinite(y_hi)) return;
  const double left = px(p, std::clamp(std::min(x_lo, x_hi), p.x.lo, p.x.hi));
  const double right = px(p, std::clamp(std::max(x_lo, x_hi), p.x.lo, p.x.hi));
  const double top = py(p, std::max(y_lo, y_hi)), bottom = py(p, std::min(y_lo, y_hi));
  if (!(right > left) || !(bottom > top)) return;
  body_ += "<rect x=\"" + svg_number(left) + "\" y=\"" + svg_number(top) + "\" width=\"" + svg_number(right - left) +
           "\" height=\"" + svg_number(bottom - top) + "\" fill=\"" + xml_text(fill) + "\" fill-opacity=\"0.3\"/>\n";
}

void SvgCanvas::bar(std::size_t index, double x_lo, double x_hi, double y, std::string_view fill) {
  const Panel& p = panels_[index];
  if (!std::isfinite(x_lo) || !std::isfinite(x_hi) || !std::isfinite(y)) return;
  const double left = px(p, std::max(x_lo, p.x.lo));
  const double right = px(p, std::min(x_hi, p.x.hi));
  const double top = py(p, y);
  // Bars stand on the lower limit of the axis, not on zero, so a value at or below that limit
  // draws nothing.
  const double base = py(p, p.y.lo);
  if (!(right > left) || !(base > top)) return;
  body_ += "<rect class=\"bar\" x=\"" + svg_number(left) + "\" y=\"" + svg_number(top) + "\" width=\"" +
           svg_number(right - left) + "\" height=\"" + svg_number(base - top) + "\" fill=\"" + xml_text(fill) + "\"/>\n";
}

// Writes one row of 20 units per entry and returns the y of the next free row, so that further
// legend calls can continue below.
double SvgCanvas::legend(double x, double y, std::span<const Series> entries) {
  for (const Series& s : entries) {
    if (!s.line) {
      const std::string fill = s.marker_fill.empty() ? xml_text(s.colour) : xml_text(s.marker_fill);
      // The dot sits at 12, the middle of the 24-unit line sample, so both kinds of entry line up.
      body_ += "<circle cx=\"" + svg_number(x + 12.0) + "\" cy=\"" + svg_number(y) + "\" r=\"" +
               svg_number(s.marker_radius, 1) + "\" fill=\"" + fill + "\" stroke=\"" + xml_text(s.colour) + "\"/>\n";
      text(x + 31.0, y + 4.0, s.label);
      y += 20.0;
      continue;
    }
    body_ += "<line x1=\"" + svg_number(x) + "\" y1=\"" + svg_number(y) + "\" x2=\"" + svg_number(x + 24.0) +
             "\" y2=\"" + svg_number(y) + "\" stroke=\"" + xml_text(s.colour) + "\" stroke-width=\"2.5\"";
    if (!s.dash.empty()) body_ += " stroke-dasharray=\"" + xml_text(s.dash) + "\"";
    body_ += "/>\n";
    text(x + 31.0, y + 4.0, s.label);
    y += 20.0;
  }
  return y;
}

// Uses the same opacity as band, so the sample matches the shade in the plot.
double SvgCanvas::legend_band(double x, double y, std::string_view fill, std::string_view label) {
  body_ += "<rect x=\"" + svg_number(x) + "\" y=\"" + svg_number(y - 7.0) + "\" width=\"24\" height=\"14\" fill=\"" +
           xml_text(fill) + "\" fill-opacity=\"0.35\"/>\n";
  text(x + 31.0, y + 4.0, label);
  return y + 20.0;
}

std::string SvgCanvas::document() const {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The size and the viewBox are rounded alike to whole numbers, which keeps one drawing unit
  // equal to one pixel at the natural size.
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + svg_number(width_, 0) + "\" height=\"" +
         svg_number(height_, 0) + "\" viewBox=\"0 0 " + svg_number(width_, 0) + " " + svg_number(height_, 0) +
         "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"12\">\n";
  out += "<title>" + xml_text(title_) + "</title>\n";
  out += "<defs>\n" + defs_ + "</defs>\n";
  // The white background must precede body_, or it would cover the drawing.
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  out += body_;
  out += "</svg>\n";
  return out;
}

}  // namespace velmor::output
