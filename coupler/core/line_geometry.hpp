#pragma once
// The whole main line of a coupler from port 1 to port 3, each branch and section with its own
// dimensions: a coupler whose two main guides are alike (symmetric about S1) but which need not
// be symmetric about S2, as a machined part is not.

#include <vector>

#include "coupler/core/geometry.hpp"

namespace velmor::core {

struct LineGeometry {
  double a = 0.0;  // m, common width of every guide
  double t = 0.0;  // m, outer broad wall of a main guide to S1, the same under every branch
  // Sections 0 ... N along the line: section 0 is the port-1 guide, section N the port-3 guide;
  // their lengths are the port sections of the phase reference. Section k lies between branches
  // k - 1 and k.
  std::vector<double> b;  // m, N + 1 heights
  std::vector<double> l;  // m, N + 1 lengths
  std::vector<double> h;  // m, N branch widths; branch j lies between sections j and j + 1

  int branch_count() const { return static_cast<int>(h.size()); }
};

// The whole line of a coupler described by its quarter: section k of the line is section
// min(k, N - k) of the quarter and branch j is branch min(j, N - 1 - j). For odd N the two
// sections beside the centre branch are each l.back() long; for even N the centre section is one
// section of length l.back().
inline LineGeometry unfold(const Geometry& g) {
  LineGeometry line;
  line.a = g.a;
  line.t = g.t;
  const int n = g.branch_count;
  for (int k = 0; k <= n; ++k) {
    const int q = k < n - k ? k : n - k;
    line.b.push_back(g.b[q]);
    line.l.push_back(g.l[q]);
  }
  for (int j = 0; j < n; ++j) line.h.push_back(g.h[j < n - 1 - j ? j : n - 1 - j]);
  return line;
}

}  // namespace velmor::core
