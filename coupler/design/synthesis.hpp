#pragma once
// The synthesis start of a design: the normalised impedances of the equivalent line of a
// symmetrical branch-guide coupler (the classical branch-line prototype) and their first map onto
// E-plane dimensions.
//
// The E-plane T is a series junction, so the equivalent line is the dual of the classical shunt
// branch-line prototype: the prototype's normalised admittances (branch Y and main-line Y, referred
// to the port line) become the normalised impedances of the E-plane guides, and a guide's
// impedance is proportional to its height (its admittance to 1 / height). The 2-branch 3 dB
// coupler thus has branches of the port guide's height and a main line sqrt(2) times as tall.

#include <vector>

#include "coupler/core/geometry.hpp"
#include "coupler/core/point_result.hpp"
#include "coupler/design/requirements.hpp"

namespace velmor::design {

// The quarter of a symmetrical coupler in normalised impedances, indexed as core::Geometry is:
// branch_z[j] for branch j (0 outermost; for odd N the last is the centre branch), section_z[k - 1]
// for quarter section k >= 1 (section 0 is the port line, z = 1; for even N the last is the
// centre section).
struct Prototype {
  int branch_count = 0;
  std::vector<double> branch_z;   // width_count values
  std::vector<double> section_z;  // section_count - 1 values
};

// S-parameters of the prototype when every branch and every section is theta long (pi / 2: a
// quarter wave); junction reference, port_wavelengths = 0.
core::PointResult prototype_point(const Prototype& p, double theta);

// The classical 2-branch quarter-wave coupler of voltage coupling k = 10^(-coupling_db / 20)
// (coupling_db > 0): matched and isolated at the centre frequency with branch z = k / sqrt(1 - k^2)
// and main line z = 1 / sqrt(1 - k^2) (3 dB: 1 and sqrt(2)).
Prototype two_branch_prototype(double coupling_db);

// The prototype of branch_count (1 ... 11) branches that meets targets best over the electrical
// band theta in [pi/2 (1 - w), pi/2 (1 + w)], 0 <= w < 1: the worst normalised shortfall of its
// targets (see normalised_shortfalls) minimised over a sample of the band, branch impedances in
// [0.01, branch_z_max] and section impedances in [0.01, section_z_max]. Deterministic.
Prototype synthesise_prototype(const Requirements& targets, int branch_count, double w, double branch_z_max = 5.0,
                               double section_z_max = 5.0);

// How far each point falls short of each target, normalised so that 10 dB of return loss or
// isolation weighs as much as the whole coupling tolerance: per point, in this order,
// (return_loss_db - RL) / 10, (isolation_db - ISO) / 10, (|C - coupling_db| - balance_db) /
// balance_db; negative where a target is met with room. Losses above 200 dB count as 200 dB.
std::vector<double> normalised_shortfalls(const Requirements& targets, const std::vector<core::PointResult>& points);

// The port guide and the band a design is made for (SI).
struct DesignFrame {
  double a = 0.0;            // m, width of every guide
  double b1 = 0.0;           // m, height of the port guide
  double f1_hz = 0.0;        // band edges, above the TE10 cut-off c / 2a
  double f2_hz = 0.0;
  double min_feature = 0.0;  // m, smallest branch width, section length and height, and wall
};

// The band centre of a frame: the frequency whose TE10 phase constant is the mean of those at the
// band edges, so that the electrical band of a quarter wave is symmetric about pi / 2; and the
// half electrical bandwidth w of that band.
double centre_phase_constant(const DesignFrame& frame);  // rad/m
double electrical_half_bandwidth(const DesignFrame& frame);

// The tallest guide of width a in which only the TE10-like mode of the height propagates up to
// the band's upper edge: above it the first height mode, cut off at (c / 2) sqrt(1/a^2 + 1/b^2),
// propagates inside the band.
double tallest_single_mode_height(const DesignFrame& frame);  // m

// The prototype mapped onto the quarter of an E-plane coupler: b_k = z_k b1, h_j = z_j b1,
// sections a quarter guide wavelength at the band centre from branch centre to branch centre
// (l_k = lambda_g / 4 - (h_{k-1} + h_k) / 2), the branches a quarter wave from main-guide centre
// line to centre line (2 t - mean b = lambda_g / 4), the port section one guide wavelength long.
// Every dimension is then raised to the frame's min_feature where it falls below, and t to
// max b + min_feature / 2 (the wall between the main guides, 2 (t - b), at least min_feature).
core::Geometry prototype_geometry(const Prototype& p, const DesignFrame& frame);

}  // namespace velmor::design
