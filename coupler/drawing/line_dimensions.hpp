#pragma once
// Every dimension of the whole coupler named once, from port 1 to port 3, with the quarter-section
// entry it comes from. The names are the ones tolerance perturbs (t, h1 ... hN, b2 ... bN,
// l2 ... lN), completed by what a machinist needs besides: the width a, the port sections b1, l1
// and b(N+1), l(N+1), the wall between the two main guides under every inner section and the
// overall length. Section k of the line (0-based, 0 the port-1 guide) is b(k+1), l(k+1); branch j
// is h(j+1).

#include <string>
#include <vector>

#include "coupler/core/error.hpp"
#include "coupler/core/geometry.hpp"
#include "coupler/core/line_geometry.hpp"

namespace velmor::drawing {

enum class DimensionKind {
  guide_width,     // a, normal to the E-plane: the depth of the channel
  t,               // outer broad wall of a main guide to the plane between the guides
  section_height,  // b(k+1), from the outer broad wall of its main guide
  section_length,  // l(k+1), along the line
  branch_width,    // h(j+1), along the line
  wall,            // w(k+1) = 2 (t - b(k+1)), the metal between the main guides under an inner section
  overall_length,  // L, port-1 face to port-3 face
};

struct LineDimension {
  DimensionKind kind = DimensionKind::t;
  int index = 0;         // 0-based section k or branch j along the line (0 for a, t and L)
  std::string name;      // "a", "t", "b1", "l1", "h1", "w2", "L"
  double value_m = 0.0;  // m
  std::string source;    // where it comes from in the quarter description: "b2", "2 (t - b2)", "2 (l1 + ...)"
  std::string role;      // a few words for a reader: "port 1 and 2 section", "centre section", ...
};

// Why a line cannot be drawn, or nothing: t and a, every height and width positive and finite,
// every length finite and not negative, every section lower than t (there is metal between the
// two main guides) and 1 ... core::max_branches branches. The message names the dimension.
core::Status drawable(const core::LineGeometry& line);

// The same for a quarter description, and that its counts of b, l and h match its branch count.
core::Status drawable(const core::Geometry& quarter);

// The dimensions of the whole line, in this order: a, t, then from port 1 b1, l1, h1, b2, l2, w2,
// h2, ..., b(N+1), l(N+1), and L. Walls are given for the inner sections only (the port guides are
// bounded by the block). `source` is left empty (a line need not come from a quarter).
std::vector<LineDimension> line_dimensions(const core::LineGeometry& line);

// The same for the line a quarter description unfolds to, each with the quarter entry it comes
// from. Precondition: drawable(quarter).
std::vector<LineDimension> line_dimensions(const core::Geometry& quarter);

// A table of line_dimensions(quarter) in mm for design.txt and `velmor describe`: a heading line
// and one line per dimension, "  b4 =     9.8090 mm  from b2      section 4", each ending in '\n'.
std::string line_dimensions_text(const core::Geometry& quarter);

}  // namespace velmor::drawing
