#pragma once
// The quarter E-plane section as the finite-element mesh sees it: a row of rectangular stretches
// along the line, each from the outer broad wall (y = 0) up to its own height, fed from the left
// by the port guide and closed on the right by an end plane (the plane S2 for a coupler).

#include <string>
#include <vector>

#include "coupler/core/error.hpp"
#include "coupler/core/geometry.hpp"

namespace velmor::fem {

// One stretch of the quarter section, from left to right along the line.
struct Stretch {
  double length = 0.0;     // m, along the line (z)
  double height = 0.0;     // m, from the outer broad wall (y = 0)
  bool top_is_s1 = false;  // true: the top is the plane S1 (a branch region); false: metal
};

struct QuarterProfile {
  double port_height = 0.0;       // m, height b of the port guide, to the left of z = 0
  std::vector<Stretch> stretches; // z = 0 (the reference plane of the port) to the end plane

  double total_length() const;
};

// The quarter of a coupler from its outermost branch junction (z = 0, the reference plane of
// port 1) to S2: branch 0, section 1, branch 1, ... ; for even N the centre section contributes
// half its length l.back(), for odd N the centre branch half its width h.back(). Refused (error
// set): a branch count outside 1 ... core::max_branches, sizes that do not match it, lengths or
// heights that are not finite and positive (section lengths may be zero), or a section taller than
// t (the plane S1 would cut the main guide); the error (ErrorCode::refused) names the dimension.
core::Expected<QuarterProfile> quarter_profile(const core::Geometry& geometry);

}  // namespace velmor::fem
