#pragma once
// The ideal transmission-line model of an E-plane branch-guide coupler: every guide a single-mode
// line of the port guide's dispersion, every junction an ideal series (E-plane) T, no junction
// reactances and no higher modes. It is the equivalent circuit of the classical synthesis and a
// fast stand-in for the mode-matching analyses in tests.

#include <span>
#include <vector>

#include "coupler/core/line_geometry.hpp"
#include "coupler/core/point_result.hpp"

namespace velmor::engines {

// One element of the equivalent line: a normalised impedance z (> 0, referred to the port line)
// and an electrical length theta in radians.
struct LineElement {
  double z = 1.0;
  double theta = 0.0;
};

// The equivalent network from port 1 to port 3: branch j in series between sections j and j + 1
// (sections.size() == branches.size() - 1, the sections between the outermost branches only; the
// port lines are matched and of zero length). A branch's theta is its whole electrical length from
// one main line to the other; the symmetry plane S1 halves it: a shorted half for the electric
// wall, an open half for the magnetic wall. Needs at least one branch and theta / 2 of every
// branch strictly inside (0, pi) so that neither half is a resonant short or open.
// Returns S11, S12, S13, S14, S33, S34 at the outermost junctions, port_wavelengths = 0.
core::PointResult equivalent_line_point(std::span<const LineElement> branches, std::span<const LineElement> sections);

// TE10 phase constant (rad/m) of a guide of width a (m) at f (Hz); 0 at or below cut-off.
double te10_phase_constant(double a, double f_hz);

// The model of a whole line (SI): impedances proportional to the guide heights (b_k / b_0 for
// section k, h_j / b_0 for branch j), electrical lengths beta * length with beta of the TE10 mode
// of width a; a section's length runs from branch centre to branch centre (l_k + (h_{k-1} + h_k)
// / 2), a branch's from the centre line of one main guide to that of the other (2 t minus the mean
// height of the two sections beside it). The port sections give port_wavelengths = l_0 beta / 2 pi.
// Frequencies above the port guide's cut-off; the points in the order of f_hz.
std::vector<core::PointResult> equivalent_line_sweep(const core::LineGeometry& line, std::span<const double> f_hz);

}  // namespace velmor::engines
