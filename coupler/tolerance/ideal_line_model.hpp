#pragma once
// A quick model of a branch-guide coupler in the transmission-line picture of the TE10 mode:
// every guide of width a is a line whose impedance is proportional to its height (the broad
// walls' separation) and whose phase constant is beta = sqrt(k^2 - (pi/a)^2); an E-plane branch
// is a stub in series with the main line, reaching from the main guide's top wall to S1, shorted
// there in the electric-wall case and open in the magnetic-wall case. Steps and junctions carry
// no reactance of their own, so the model is lossless and reciprocal by construction but misses
// the higher-order modes that mode matching keeps. It gives the tolerance machinery a cheap,
// thread-safe evaluator of a whole line, symmetric about S2 or not.

#include <span>
#include <string>
#include <vector>

#include "coupler/core/line_geometry.hpp"
#include "coupler/core/point_result.hpp"

namespace velmor::tolerance {

inline constexpr double speed_of_light_m_per_s = 299792458.0;

struct LineSweep {
  std::vector<core::PointResult> points;  // one per frequency, in the order given
  std::string failure;                    // empty on success
};

// The four-port parameters of the line at each frequency (Hz): s1 = S11, S12, S13, S14 and
// s3 = S33, S34, referred to the port guides' impedances at the outermost branch junctions (the
// port sections are left out; port_wavelengths = 0). The stub of branch j is t - (b_j +
// b_{j+1}) / 2 long. A frequency at or below the TE10 cut-off c / 2a, a line without branches, or
// a section that is not lower than t gives a failure and no points.
LineSweep ideal_line_sweep(const core::LineGeometry& line, std::span<const double> frequencies_hz);

}  // namespace velmor::tolerance
