#pragma once
// The whole main line of a coupler from port 1 to port 3, each branch and section with its own
// dimensions: a coupler whose two main guides are alike (symmetric about S1) but which need not
// be symmetric about S2, as a machined part is not.

#include <optional>
#include <vector>

#include "coupler/core/error.hpp"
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

// The quarter of a line that is its own mirror image about S2 (every height, length and width
// equal to its mirror's, bit for bit), the inverse of unfold; nullopt for a line that is not,
// or whose sizes are not N + 1, N + 1 and N with N >= 1.
inline std::optional<Geometry> fold(const LineGeometry& line) {
  const int n = line.branch_count();
  if (n < 1 || line.b.size() != static_cast<std::size_t>(n + 1) || line.l.size() != static_cast<std::size_t>(n + 1))
    return std::nullopt;
  const unsigned un = static_cast<unsigned>(n);
  for (unsigned k = 0; k <= un; ++k)
    if (line.b[k] != line.b[un - k] || line.l[k] != line.l[un - k]) return std::nullopt;
  for (unsigned j = 0; j < un; ++j)
    if (line.h[j] != line.h[un - 1 - j]) return std::nullopt;
  Geometry g;
  g.branch_count = n;
  g.a = line.a;
  g.t = line.t;
  for (int i = 0; i < g.section_count(); ++i) {
    g.b.push_back(line.b[static_cast<std::size_t>(i)]);
    g.l.push_back(line.l[static_cast<std::size_t>(i)]);
  }
  for (int i = 0; i < g.width_count(); ++i) g.h.push_back(line.h[static_cast<std::size_t>(i)]);
  return g;
}

// A line every analysis can take: at least one branch, N + 1 heights and lengths for N widths,
// a, t, every height and width finite and positive, every length finite and not negative, every
// height below t. ErrorCode::invalid_argument naming the first item at fault (0-based, as the
// vectors number them: "b[2]"); the message is in the words of the description and the page:
// dimensions counted from 1 from port 1 and lengths in mm ("b3 = 10.16 mm must be less than
// t = 5.08 mm"; the first half of a line unfolded from a quarter carries the quarter's names).
Status check_line(const LineGeometry& line);

}  // namespace velmor::core
