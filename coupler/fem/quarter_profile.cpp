/*
 * Turns a coupler geometry into the row of rectangles that the mesh is built on. All input is
 * checked first, and the first failed check returns a refusal, so the building loop needs no
 * checks of its own. That loop then alternates branch and section stretches outward to centre,
 * halving whichever one the symmetry plane cuts.
 */
#include "coupler/fem/quarter_profile.hpp"

#include <cmath>
#include <string>
#include <utility>

namespace velmor::fem {

double QuarterProfile::total_length() const {
  double z = 0.0;
  for (const Stretch& s : stretches) z += s.length;
  return z;
}

namespace {

// NaN already fails the comparison; the finite test is what keeps infinity out.
bool positive(double v) { return std::isfinite(v) && v > 0.0; }

core::Error refusal(std::string message, std::string item) {
  return core::Error{core::ErrorCode::refused, std::move(message), std::move(item), 0};
}

}  // namespace

core::Expected<QuarterProfile> quarter_profile(const core::Geometry& g) {
  const int n = g.branch_count;
  if (n < 1 || n > core::max_branches) {
    return refusal("branch count " + std::to_string(n) + " outside 1 ... " + std::to_string(core::max_branches), "branch_count");
  }
  const auto sections = static_cast<std::size_t>(g.section_count());
  const auto widths = static_cast<std::size_t>(g.width_count());
  // Must precede the loops below, which index the vectors by these counts.
  if (g.b.size() != sections || g.l.size() != sections || g.h.size() != widths) {
    return refusal("the numbers of heights, lengths and widths do not match the branch count", "branch_count");
  }
  if (!positive(g.a) || !positive(g.t)) {
    return refusal("the guide width a and the height t must be positive", positive(g.a) ? "t" : "a");
  }
  for (std::size_t i = 0; i < sections; ++i) {
    // A NaN length would pass the negative test, hence the separate finite test. Messages count
    // from 1 but items from 0: "section 1" goes with b[0].
    if (!positive(g.b[i]) || !std::isfinite(g.l[i]) || g.l[i] < 0.0) {
      return refusal("section " + std::to_string(i + 1) + " needs a positive height and a length of zero or more",
                     (positive(g.b[i]) ? "l[" : "b[") + std::to_string(i) + "]");
    }
    // A height equal to t is accepted.
    if (g.b[i] > g.t) {
      return refusal("section " + std::to_string(i + 1) + " is taller than t: the plane S1 would cut the main guide",
                     "b[" + std::to_string(i) + "]");
    }
  }
  for (std::size_t i = 0; i < widths; ++i) {
    if (!positive(g.h[i])) {
      return refusal("branch " + std::to_string(i + 1) + " needs a positive width", "h[" + std::to_string(i) + "]");
    }
  }

  QuarterProfile p;
  // Section 0 is the port guide, so it gives a height but no stretch.
  p.port_height = g.b[0];
  const bool odd = n % 2 == 1;
  for (std::size_t i = 0; i < widths; ++i) {
    const bool centre_branch = odd && i + 1 == widths;
    p.stretches.push_back({centre_branch ? 0.5 * g.h[i] : g.h[i], g.t, true});
    if (i + 1 < sections) {
      // With two widths and two sections (odd), the row is h[0], l[1], h[1]/2; with one width and
      // two sections (even), it is h[0], l[1]/2.
      const bool centre_section = !odd && i + 2 == sections;
      const double length = centre_section ? 0.5 * g.l[i + 1] : g.l[i + 1];
      // A section of zero length is no stretch at all: the two branches beside it merge.
      if (length > 0.0) p.stretches.push_back({length, g.b[i + 1], false});
    }
  }
  return p;
}

}  // namespace velmor::fem
