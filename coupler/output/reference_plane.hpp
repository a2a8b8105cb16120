#pragma once
// Where the phases of the S-parameters refer to. An engine gives them at the outermost branch
// junctions; moving the reference a distance d outward along a port guide turns every wave that
// crosses it by exp(-j beta d), beta the phase constant of the port guide's fundamental (TE10),
// once on the way in and once on the way out. On lossy walls the wave is exp(-gamma d) with the
// engine's gamma = alpha + j beta (core::PointResult::port_propagation): the reference planes
// then change |S| as well.

#include <array>
#include <complex>
#include <string>
#include <string_view>

#include "coupler/core/error.hpp"
#include "coupler/core/point_result.hpp"

namespace velmor::output {

struct ReferencePlane {
  enum class Kind {
    ports,      // the outer ends of the port sections (length l1 beyond the junctions)
    junctions,  // the outermost branch junctions, where the engines refer their results
    distance,   // `distance_m` outward from the outermost junctions at every port (negative: inward)
  };
  Kind kind = Kind::ports;
  double distance_m = 0.0;
};

// "ports", "junctions" or a length: a number with the unit m, mm or um (e.g. "12.5mm", "-1e-3m").
// Errors name `item` (the option or key) and what it takes.
core::Expected<ReferencePlane> reference_plane_named(std::string_view text, const std::string& item);

// One line for the files' comments: where the phases refer to.
std::string reference_plane_text(const ReferencePlane& plane);

// The port guide, for the phase constant of its fundamental.
struct PortGuide {
  double a_m = 0.0;                   // broad-wall width
  double c_m_per_s = 299792458.0;     // the speed of light the engine used
};

// beta of TE10 at f_hz: 2 pi / lambda_g above cut-off; below cut-off -j alpha (the wave decays
// outward), so exp(-j beta d) stays bounded for d > 0.
std::complex<double> phase_constant(const PortGuide& guide, double f_hz);

using Matrix4 = std::array<std::array<std::complex<double>, 4>, 4>;

// The full 4 x 4 matrix of the point with its phases referred to the plane; on lossy port
// sections (core::has_lossy_ports) with their attenuation too, each side's guide its own gamma.
Matrix4 referred_matrix(const core::PointResult& p, const ReferencePlane& plane, const PortGuide& guide);

}  // namespace velmor::output
