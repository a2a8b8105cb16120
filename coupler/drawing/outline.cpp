#include "coupler/drawing/outline.hpp"

#include <algorithm>
#include <cmath>

namespace velmor::drawing {
namespace {

// Drops vertices that repeat their predecessor or lie on the straight line through their
// neighbours: a zero-length port section or inner section leaves both behind. Every edge is
// along x or along y, so exact comparisons suffice.
std::vector<Point> simplified(std::vector<Point> polygon) {
  bool changed = true;
  while (changed && polygon.size() > 2) {
    changed = false;
    for (std::size_t i = 0; i < polygon.size() && polygon.size() > 2; ++i) {
      const Point& prev = polygon[(i + polygon.size() - 1) % polygon.size()];
      const Point& cur = polygon[i];
      const Point& next = polygon[(i + 1) % polygon.size()];
      const bool repeated = cur.x == prev.x && cur.y == prev.y;
      const bool collinear = (prev.x == cur.x && cur.x == next.x) || (prev.y == cur.y && cur.y == next.y);
      if (repeated || collinear) {
        polygon.erase(polygon.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
        break;
      }
    }
  }
  return polygon;
}

}  // namespace

double signed_area(const std::vector<Point>& polygon) {
  double twice = 0.0;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point& p = polygon[i];
    const Point& q = polygon[(i + 1) % polygon.size()];
    twice += p.x * q.y - q.x * p.y;
  }
  return 0.5 * twice;
}

double Outline::area() const {
  double sum = signed_area(outer);
  for (const auto& island : islands) sum += signed_area(island);
  return sum;
}

double air_area(const core::LineGeometry& line) {
  double sections = 0.0, branches = 0.0;
  for (std::size_t k = 0; k < line.b.size(); ++k) sections += line.b[k] * line.l[k];
  for (const double h : line.h) branches += h;
  return 2.0 * sections + 2.0 * line.t * branches;
}

core::Expected<Outline> outline(const core::LineGeometry& line) {
  if (const core::Status ok = drawable(line); !ok) return ok.error();
  const int n = line.branch_count();
  // Where each section and branch begins along the line.
  std::vector<double> section_start(static_cast<std::size_t>(n + 1)), branch_start(static_cast<std::size_t>(n));
  double x = 0.0;
  for (int k = 0; k <= n; ++k) {
    section_start[k] = x;
    x += line.l[k];
    if (k < n) {
      branch_start[k] = x;
      x += line.h[k];
    }
  }
  Outline o;
  o.length = x;
  o.height = 2.0 * line.t;
  o.depth = line.a;
  const double top = o.height;
  const double first_branch = branch_start.front();
  const double last_branch_end = branch_start.back() + line.h.back();

  // Counter-clockwise: along the outer wall of guide 1, into port 3 and out of port 4, back along
  // the outer wall of guide 2, into port 2 and out of port 1.
  const double b_in = line.b.front(), b_out = line.b.back();
  o.outer = simplified({{0.0, 0.0},
                        {o.length, 0.0},
                        {o.length, b_out},
                        {last_branch_end, b_out},
                        {last_branch_end, top - b_out},
                        {o.length, top - b_out},
                        {o.length, top},
                        {0.0, top},
                        {0.0, top - b_in},
                        {first_branch, top - b_in},
                        {first_branch, b_in},
                        {0.0, b_in}});
  for (int k = 1; k < n; ++k) {
    if (!(line.l[k] > 0.0)) continue;
    const double x0 = section_start[k], x1 = x0 + line.l[k], b = line.b[k];
    o.islands.push_back({{x0, b}, {x0, top - b}, {x1, top - b}, {x1, b}});
  }

  // Placement of the dimensions: lengths below the line, branch widths above it, heights inside
  // their sections, t and L outside the outline so nothing sits on top of another.
  const double gap = 0.08 * std::max(o.height, 0.05 * o.length);
  for (const LineDimension& d : line_dimensions(line)) {
    DimensionMark m{d.name, d.value_m, {}, {}, true, 0.0};
    switch (d.kind) {
      case DimensionKind::guide_width:
        continue;
      case DimensionKind::t:
        m.from = {0.0, 0.0};
        m.to = {0.0, line.t};
        m.along_x = false;
        m.offset = -gap;
        break;
      case DimensionKind::section_height: {
        const double xs = section_start[d.index] + 0.5 * line.l[d.index];
        m.from = {xs, 0.0};
        m.to = {xs, d.value_m};
        m.along_x = false;
        break;
      }
      case DimensionKind::wall: {
        const double xs = section_start[d.index] + 0.5 * line.l[d.index];
        m.from = {xs, line.b[d.index]};
        m.to = {xs, top - line.b[d.index]};
        m.along_x = false;
        break;
      }
      case DimensionKind::section_length:
        m.from = {section_start[d.index], 0.0};
        m.to = {section_start[d.index] + d.value_m, 0.0};
        m.offset = -gap;
        break;
      case DimensionKind::branch_width:
        m.from = {branch_start[d.index], top};
        m.to = {branch_start[d.index] + d.value_m, top};
        m.offset = gap;
        break;
      case DimensionKind::overall_length:
        m.from = {0.0, 0.0};
        m.to = {o.length, 0.0};
        m.offset = -2.2 * gap;
        break;
    }
    o.marks.push_back(m);
  }
  return o;
}

}  // namespace velmor::drawing
