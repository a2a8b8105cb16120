#pragma once
// The dimensions of a coupler that the machine shop cuts, and a sample of them with each error
// drawn on its own. Errors are independent along the whole line: a machined part does not repeat
// an error in its four quarters, so the quarter description is never perturbed.
//
// Perturbed: t, the width of every branch and the height and length of every inner section.
// Left alone: the width a and the port guides (their heights are the flange's) and the lengths of
// the port sections, which only set the phase reference.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "coupler/core/error.hpp"
#include "coupler/core/line_geometry.hpp"

namespace velmor::tolerance {

enum class DimensionKind { t, branch_width, section_height, section_length };

struct Dimension {
  DimensionKind kind = DimensionKind::t;
  int index = 0;     // 0-based along the line: branch j or section k (unused for t)
  std::string name;  // "t", "h1" ... "hN", "b2" ... "bN", "l2" ... "lN": 1-based from port 1
  double nominal_m = 0.0;
};

// The perturbed dimensions of a line of N branches, 3N - 1 of them: t first, then from port 1
// to port 3 h1, b2, l2, h2, b3, l3, ..., hN. Section k of the line (0-based, 0 the port-1 guide)
// is named b(k+1) and l(k+1), as the description numbers its sections from the port. A line
// without branches has t alone.
std::vector<Dimension> perturbed_dimensions(const core::LineGeometry& line);

enum class SpreadShape { normal, uniform };

// How far the machined dimensions stray from their nominal values: a normal distribution of
// standard deviation size_m, or a uniform distribution on [-size_m, size_m).
struct Spread {
  SpreadShape shape = SpreadShape::normal;
  double size_m = 0.0;  // m, not negative
};

// The errors (m) of sample `sample` under seed `seed`, one per dimension: error d is draw d of
// the sample's stream times size_m, so that a dimension keeps its draw whatever the spread and
// a size of 0 gives exactly 0 for every dimension.
std::vector<double> dimension_errors(const Spread& spread, std::uint64_t seed, std::uint64_t sample,
                                     std::size_t dimension_count);

// The nominal line with values_m (the perturbed values, one per dimension of `dimensions`, in
// metres) put in place. Everything that is not a dimension keeps its nominal value.
core::LineGeometry with_dimensions(const core::LineGeometry& nominal, std::span<const Dimension> dimensions,
                                   std::span<const double> values_m);

// Whether a line can be built: t, every height and every width positive and finite, every length
// finite and not negative, and every section lower than t (each main-line section lies inside the
// height of the branch regions). A line that cannot fails with invalid_argument, the first
// offending dimension as the item ("b3") and the message naming it with its value in mm.
core::Status buildable(const core::LineGeometry& line);

}  // namespace velmor::tolerance
