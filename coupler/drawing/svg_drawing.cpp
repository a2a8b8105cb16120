// The SVG drawing: the channel filled, its outline, the plane between the guides dashed, and a
// dimension line with arrows, extension lines and the name and value of every dimension.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "coupler/drawing/atomic_file.hpp"
#include "coupler/drawing/drawings.hpp"

namespace velmor::drawing {
namespace {

constexpr double mm_per_m = 1e3;

std::string format(const char* pattern, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// Drawing coordinates: metres to pixels, y upwards on paper.
struct Frame {
  double scale = 1.0, x0 = 0.0, y0 = 0.0;
  double x(double m) const { return x0 + m * scale; }
  double y(double m) const { return y0 - m * scale; }
};

std::string path_of(const Frame& f, const std::vector<Point>& polygon) {
  std::string d;
  for (std::size_t i = 0; i < polygon.size(); ++i)
    d += format("%s%.2f %.2f ", i == 0 ? "M" : "L", f.x(polygon[i].x), f.y(polygon[i].y));
  return d + "Z ";
}

std::string line_svg(double x1, double y1, double x2, double y2, const char* style) {
  return format("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" %s/>\n", x1, y1, x2, y2, style);
}

}  // namespace

std::string svg_drawing_text(const Outline& o) {
  const double width_px = 1400.0, margin_px = 90.0;
  const double scale = (width_px - 2.0 * margin_px) / o.length;
  // Room above the line for the branch widths, whose labels stand upright when a branch is narrow.
  const double top_px = margin_px + 80.0;
  const double height_px = o.height * scale + top_px + 160.0;
  const Frame f{scale, margin_px, top_px + o.height * scale};
  const double font = 12.0;

  std::string s = format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
      "font-family=\"sans-serif\" font-size=\"%.0f\">\n",
      width_px, height_px, width_px, height_px, font);
  s += "<defs><marker id=\"arrow\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" markerWidth=\"8\" markerHeight=\"8\" "
       "orient=\"auto-start-reverse\"><path d=\"M0 0 L10 5 L0 10 Z\" fill=\"#b00\"/></marker></defs>\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  std::string d = path_of(f, o.outer);
  for (const auto& island : o.islands) d += path_of(f, island);
  s += "<path d=\"" + d + "\" fill=\"#cfe3f7\" fill-rule=\"evenodd\" stroke=\"#036\" stroke-width=\"1.5\"/>\n";
  s += line_svg(f.x(0.0), f.y(0.5 * o.height), f.x(o.length), f.y(0.5 * o.height),
                "stroke=\"#666\" stroke-dasharray=\"12 4 2 4\" stroke-width=\"0.8\"");

  // Dimension lines sit a fixed distance from the outline on paper, whatever the coupler's size:
  // one row above for the branches, one below for the lengths, and the overall length below the
  // upright labels of the narrow lengths.
  const double row_px = 40.0, outer_row_px = 130.0;
  double nearest = 0.0;
  for (const DimensionMark& m : o.marks)
    if (m.offset != 0.0 && (nearest == 0.0 || std::fabs(m.offset) < nearest)) nearest = std::fabs(m.offset);
  const auto offset_px = [&](const DimensionMark& m) {
    if (m.offset == 0.0) return 0.0;
    const bool outer = std::fabs(m.offset) > 2.0 * nearest;
    return (m.offset > 0.0 ? 1.0 : -1.0) * (outer ? outer_row_px : row_px);
  };
  const char* ext = "stroke=\"#b00\" stroke-width=\"0.5\"";
  const char* dim = "stroke=\"#b00\" stroke-width=\"0.8\" marker-start=\"url(#arrow)\" marker-end=\"url(#arrow)\"";
  for (const DimensionMark& m : o.marks) {
    const std::string label = format("%s %.4f", m.name.c_str(), m.value_m * mm_per_m);
    if (m.along_x) {
      const double y = f.y(m.from.y) - offset_px(m);
      const double x1 = f.x(m.from.x), x2 = f.x(m.to.x);
      if (m.offset != 0.0) {
        s += line_svg(x1, f.y(m.from.y), x1, y, ext);
        s += line_svg(x2, f.y(m.to.y), x2, y, ext);
      }
      s += line_svg(x1, y, x2, y, dim);
      // Narrow dimensions get their text turned, so neighbours do not overlap.
      const bool narrow = (x2 - x1) < 0.6 * font * static_cast<double>(label.size());
      const double ty = m.offset > 0.0 ? y - 4.0 : y + font + 2.0;
      if (narrow)
        s += format("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"%s\" fill=\"#b00\" transform=\"rotate(-90 %.2f %.2f)\">%s</text>\n",
                    0.5 * (x1 + x2) + 4.0, m.offset > 0.0 ? y - 4.0 : y + 4.0, m.offset > 0.0 ? "start" : "end",
                    0.5 * (x1 + x2) + 4.0, m.offset > 0.0 ? y - 4.0 : y + 4.0, label.c_str());
      else
        s += format("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" fill=\"#b00\">%s</text>\n", 0.5 * (x1 + x2), ty,
                    label.c_str());
    } else {
      const double x = f.x(m.from.x) + offset_px(m);
      const double y1 = f.y(m.from.y), y2 = f.y(m.to.y);
      if (m.offset != 0.0) {
        s += line_svg(f.x(m.from.x), y1, x, y1, ext);
        s += line_svg(f.x(m.to.x), y2, x, y2, ext);
      }
      s += line_svg(x, y1, x, y2, dim);
      s += format("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" fill=\"#b00\" transform=\"rotate(-90 %.2f %.2f)\">%s</text>\n",
                  x - 4.0, 0.5 * (y1 + y2), x - 4.0, 0.5 * (y1 + y2), label.c_str());
    }
  }
  s += format("<text x=\"%.2f\" y=\"%.2f\" fill=\"#333\">E-plane outline of the whole coupler, mm; a = %.4f "
              "(channel depth, normal to the drawing); dashed: the plane between the guides</text>\n",
              margin_px, 24.0, o.depth * mm_per_m);
  s += "</svg>\n";
  return s;
}

core::Status write_svg(const core::LineGeometry& line, const std::filesystem::path& file) {
  const core::Expected<Outline> o = outline(line);
  if (!o) return o.error();
  return write_file_atomically(file, svg_drawing_text(*o));
}

}  // namespace velmor::drawing
