#pragma once
// The coupler as the analyses see it: one quarter of the E-plane section in SI units, from the
// port inwards, 0-based, lengths and widths kept apart. The two main guides are alike (the plane
// S1 between them is a plane of symmetry) and the line is mirror-symmetric about the plane S2
// across its middle.

#include <vector>

namespace velmor::core {

inline constexpr int max_branches = 11;

struct Geometry {
  int branch_count = 0;   // N, branch guides of the whole coupler
  double a = 0.0;         // m, common width of every guide (the broad wall)
  double t = 0.0;         // m, outer broad wall of a main guide to the plane S1
  // Section i (0-based) of height b[i] and length l[i]; section 0 is the port guide, whose length
  // enters the results only as the phase reference. For even N the last section is the centre
  // section that S2 cuts in two and l.back() is its whole length; for odd N the last section lies
  // on both sides of the centre branch, each piece l.back() long.
  std::vector<double> b;  // m, section_count() heights
  std::vector<double> l;  // m, section_count() lengths
  // Branch i (0-based) lies between sections i and i + 1; for odd N, h.back() is the whole width
  // of the centre branch that S2 cuts in two.
  std::vector<double> h;  // m, width_count() widths

  int section_count() const { return branch_count / 2 + 1; }
  int width_count() const { return (branch_count + 1) / 2; }
};

}  // namespace velmor::core
