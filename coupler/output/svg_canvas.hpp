#pragma once
// The one drawing surface of every plot: an SVG document with panels (axes at round ticks, grid,
// frame, axis titles, clipping), traces, shaded bands, legends and text. Text is escaped for XML
// with UTF-8 kept; every number written is finite (a value that is not is left out of its trace,
// which breaks there), so any browser and any XML reader takes the file.

#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::output {

struct Axis {
  double lo = 0.0;    // value at one end of the axis
  double hi = 1.0;    // value at the other end, above lo
  double step = 1.0;  // distance of the ticks: 1, 2 or 5 times a power of ten
  // The values are decimal logarithms: ticks at whole decades, labelled "1e-6", "1e-5", ...
  bool logarithmic = false;
};

// A round step (1, 2 or 5 times a power of ten) that divides a positive span into about
// `intervals` parts; 1 for a span that is not positive and finite.
double tick_step(double span, int intervals);
// [lo, hi] widened outward to whole steps (a single value or a non-finite end: a unit around it).
Axis rounded_axis(double lo, double hi, int intervals);
// [lo, hi] as given, with ticks at the round numbers inside it; a single value is widened to one
// percent of its size on either side.
Axis exact_axis(double lo, double hi, int intervals);
// Tick values inside the axis, from lo up (at most 100).
std::vector<double> ticks(const Axis& axis);
// A tick value with as many decimals as the step needs.
std::string tick_label(double value, double step);
// The label of a tick of the axis: tick_label, or "1e<k>" on a logarithmic axis.
std::string tick_label(double value, const Axis& axis);

// Text made safe for XML character data and attribute values: markup characters escaped, a
// well-formed UTF-8 sequence kept whole, control characters and malformed bytes replaced by U+FFFD.
std::string xml_text(std::string_view text);

// A coordinate with two decimals; a value that is not finite is written as 0 (never "nan").
std::string svg_number(double v, int decimals = 2);

struct Rect {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
};

struct Series {
  std::string name;    // data-trace attribute of its polylines
  std::string label;   // legend text
  std::string colour;  // "#1f77b4"
  std::vector<double> x;
  std::vector<double> y;
  std::vector<bool> hollow;  // per point, if not empty: a hollow marker (an interpolated point)
  bool wraps = false;        // a phase: the line breaks where it jumps by more than half a turn
  bool markers = false;      // a marker at every vertex
  bool line = true;          // false: the markers alone (each carries the data-trace)
  double marker_radius = 2.4;
  std::string marker_fill;   // empty: the colour; "none": hollow
  std::string dash;          // stroke-dasharray, empty: solid
};

class SvgCanvas {
 public:
  SvgCanvas(double width, double height, std::string_view title);

  // A panel in `area` with the axes given: grid, ticks and their labels, frame, the title of the
  // y axis on the left and of the x axis below. Returns its index for the calls below.
  std::size_t panel(std::string_view id, const Rect& area, const Axis& x, const Axis& y, std::string_view x_title,
                    std::string_view y_title);
  // A shaded stretch [x_lo, x_hi] of the panel (at least a pixel and a half wide when inside it).
  void band(std::size_t panel, double x_lo, double x_hi, std::string_view css_class, std::string_view fill);
  // A trace; values beyond the y axis are drawn on its edge.
  void series(std::size_t panel, const Series& s);
  // A second y axis on the right of a panel, for traces of another unit over the same
  // frequencies: tick labels and title in `colour`. Returns the index under which to draw them.
  std::size_t right_axis(std::size_t panel, std::string_view id, const Axis& y, std::string_view title,
                         std::string_view colour);
  // A horizontal or vertical reference line at a value of the panel's axes, across the panel or
  // over [from, to] of the other axis; `limit` names it in a data-limit attribute.
  void hline(std::size_t panel, double y, std::string_view colour, std::string_view dash = {},
             std::string_view limit = {});
  void hline(std::size_t panel, double y, double x_from, double x_to, std::string_view colour, std::string_view dash,
             std::string_view limit);
  void vline(std::size_t panel, double x, std::string_view colour, std::string_view dash = {},
             std::string_view limit = {});
  // A shaded rectangle [x_lo, x_hi] x [y_lo, y_hi] in the panel's values.
  void area_fill(std::size_t panel, double x_lo, double x_hi, double y_lo, double y_hi, std::string_view fill);
  // A bar from the panel's x axis bottom up to y over [x_lo, x_hi].
  void bar(std::size_t panel, double x_lo, double x_hi, double y, std::string_view fill);
  // Legend entries from (x, y) down, one line each; returns the y below the last.
  double legend(double x, double y, std::span<const Series> entries);
  // A swatch of a shaded band with its text in the legend.
  double legend_band(double x, double y, std::string_view fill, std::string_view label);
  // Text at (x, y); attributes as written ("text-anchor=\"middle\"").
  void text(double x, double y, std::string_view s, std::string_view attributes = {});

  const Rect& area(std::size_t panel) const { return panels_[panel].area; }
  const Axis& x_axis(std::size_t panel) const { return panels_[panel].x; }
  const Axis& y_axis(std::size_t panel) const { return panels_[panel].y; }

  std::string document() const;

 private:
  struct Panel {
    std::string id;
    Rect area;
    Axis x;
    Axis y;
  };
  double px(const Panel& p, double v) const;
  double py(const Panel& p, double v) const;

  double width_;
  double height_;
  std::string title_;
  std::vector<Panel> panels_;
  std::string defs_;
  std::string body_;
};

}  // namespace velmor::output
