#pragma once
// The E-plane outline of the whole coupler: the air of both main guides and of every branch,
// in the plane that holds the electric field. x runs along the line from the port-1 face (x = 0)
// to the port-3 face (x = L); y runs across from the outer broad wall of the guide of ports 1 and
// 3 (y = 0) to that of the other guide (y = 2t); the plane between the guides is y = t. The
// channel is this outline extruded by a along z.

#include <string>
#include <vector>

#include "coupler/core/error.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/drawing/line_dimensions.hpp"

namespace velmor::drawing {

struct Point {
  double x = 0.0, y = 0.0;  // m
};

// A dimension as a drawing shows it: measured between `from` and `to` (on edges of the outline,
// or on the plane between the guides for t), along x or along y, its dimension line drawn
// `offset` away from the measured points (along y for an x dimension, along x for a y one).
struct DimensionMark {
  std::string name;
  double value_m = 0.0;
  Point from, to;
  bool along_x = true;
  double offset = 0.0;  // m, signed
};

struct Outline {
  // The boundary of the air, counter-clockwise, without repeated or collinear vertices: the outer
  // walls, the port faces and the ends of the branches. A section of zero length merges the two
  // branches beside it.
  std::vector<Point> outer;
  // The metal between the two main guides under every inner section of non-zero length: one
  // rectangle each, clockwise, from section 2 on.
  std::vector<std::vector<Point>> islands;
  double length = 0.0;  // m, L
  double height = 0.0;  // m, 2t
  double depth = 0.0;   // m, a: the extrusion
  // Every dimension of line_dimensions except a (normal to the drawing), in the same order.
  std::vector<DimensionMark> marks;

  // The area of the air, from the polygons (shoelace formula).
  double area() const;
};

// The outline of a line. Failure: what drawable(line) refuses.
core::Expected<Outline> outline(const core::LineGeometry& line);

// The air area of a line in closed form, 2 (sum b_k l_k) + 2t (sum h_j): each main guide is a row
// of rectangles, and every branch spans both guides and the plane between them.
double air_area(const core::LineGeometry& line);

// Signed area of a closed polygon, positive when counter-clockwise.
double signed_area(const std::vector<Point>& polygon);

}  // namespace velmor::drawing
